// What the three PCM decoders share: entry, creator tables, fresh objects, the read and
// information contract, and the export table of each library.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "decoder_fixture.h"

namespace {

using namespace dectest;

// One row of expected values per decoder. Every TEST_P below runs once for each row, so a value
// that differs between decoders belongs here rather than in a branch inside a test.
struct Kind {
    DecoderKind kind;
    // Null means that the object's author function pointer is itself null, not that the function
    // answers null.
    const char* author;
    int32_t decoder_code;
    // Creation answers of get_info: sample format and bits of the bit rate.
    int32_t fresh_sample_format;
    // Multiplied by 44100 * 2 to give the bit rate of a fresh object: 2 gives 176400 and 16 gives
    // 1411200.
    int32_t fresh_bits;
    std::vector<const char*> extensions;
    // Near misses: upper case, a leading dot, a bare prefix such as "wa", and an extension of
    // another format. Lookup has to match the whole string exactly.
    std::vector<const char*> refused_extensions;
    const char* signature;
    const char* refused_signature;
};

const Kind kinds[] = {
    { wav_kind, "plugsmith", 101, SAMPLE_UNKNOWN, 2, { "wav", "wave", "wavx" },
        { "WAV", ".wav", "wa", "", "aiff" }, "RIFF", "RIFX" },
    { au_kind, "plugsmith", 101, SAMPLE_S16, 16, { "au", "snd", "aux", "sndx", "audio" },
        { "AU", ".au", "a", "sn", "wav" }, ".snd", ".snD" },
    { aiff_kind, nullptr, 1010, 2, 2, { "aif", "aiff", "aifc" }, { "AIF", ".aif", "ai", "au" },
        "FORM", "FORm" },
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Kind.
// Failures then show the plug-in name instead of raw bytes.
void PrintTo(const Kind& k, std::ostream* os)
{
    *os << k.kind.plugin;
}

// 16-bit samples in the decoder's own container, with `trailing` bytes after the
// declared sound data (a chunk or garbage that must not play).
Bytes sound(const DecoderKind& kind, uint32_t channels, uint32_t rate,
    const std::vector<int16_t>& samples, const Bytes& trailing = {})
{
    Builder data;
    // WAV stores samples low byte first, AU and AIFF high byte first. The cast to uint16_t keeps
    // the two's complement bits of negative samples.
    for (int16_t v : samples)
        kind.format_id == FORMAT_WAV ? data.le16(uint16_t(v)) : data.be16(uint16_t(v));
    switch (kind.format_id) {
    case FORMAT_WAV:
        // wav() takes its sizes from `data` alone, so the trailing bytes lie outside both the data
        // chunk and the RIFF size. In the AIFF case below they are passed as one more chunk and
        // count towards the FORM size.
        return Builder().raw(wav(channels, rate, 16, data)).raw(trailing);
    case FORMAT_AU:
        return Builder().raw(au(3, rate, channels, data)).raw(trailing);
    default:
        return aiff({ comm(int16_t(channels), 16, rate), ssnd(data), trailing });
    }
}

// A recognisable signal that also goes negative: the product wraps at 16 bits, so index 885 gives
// 32745 and index 886 gives -32754.
std::vector<int16_t> ramp(size_t n)
{
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = int16_t(i * 37);
    return v;
}

class PcmDecoder : public ::testing::TestWithParam<Kind> { };

TEST_P(PcmDecoder, EntryFetchesTellSeekReadInOrder)
{
    // The list of names is shared by all loads in the program, so names asked for by earlier tests
    // must go first. The plug-in is then loaded directly, because the cached creator() would not
    // repeat the entry call.
    testhost::asked_names().clear();
    testhost::LoadedPlugin loaded(GetParam().kind.plugin, 4711);
    EXPECT_EQ(loaded.entry()->kind, PLUGIN_KIND_DECODER);
    EXPECT_EQ(loaded.entry()->host_value, 4711);
    EXPECT_NE(loaded.entry()->creator, nullptr);
    EXPECT_EQ(testhost::asked_names(),
        (std::vector<std::string> { "stream_tell", "stream_seek", "stream_read" }));
    // LoadedDecoder releases its creator in its destructor; this load bypasses that wrapper, so
    // the test has to release it.
    static_cast<zdecreator*>(loaded.entry()->creator)->release();
}

TEST_P(PcmDecoder, CreatorTables)
{
    const Kind& k = GetParam();
    zdecreator* c = creator(k.kind.plugin);
    // Both supports and create_by_id must accept exactly the decoder's own id, and a refused id
    // must give a null object.
    for (int32_t id : { 0, 1, 2, 3, 4, 14, -1 }) {
        EXPECT_EQ(c->supports(id), id == k.kind.format_id ? 1 : 0) << id;
        DecoderObject* object = c->create_by_id(id, 99);
        EXPECT_EQ(object != nullptr, id == k.kind.format_id) << id;
        if (object)
            object->destroy(object);
    }
    for (const char* ext : k.extensions) {
        DecoderObject* object = c->create_by_extension(ext);
        ASSERT_NE(object, nullptr) << ext;
        object->destroy(object);
    }
    for (const char* ext : k.refused_extensions)
        EXPECT_EQ(c->create_by_extension(ext), nullptr) << ext;
    DecoderObject* object = c->create_by_signature(k.signature);
    ASSERT_NE(object, nullptr);
    object->destroy(object);
    EXPECT_EQ(c->create_by_signature(k.refused_signature), nullptr);
    // release through the table of operations, on a null creator: no effect.
    testhost::creator_slot<creator_release_fn>(c, DECREATOR_SLOT_RELEASE)(nullptr);
}

TEST_P(PcmDecoder, FreshObjectValues)
{
    const Kind& k = GetParam();
    zdecreator* c = creator(k.kind.plugin);
    // Exactly four bytes with no terminator, so create_by_signature must not depend on a fifth
    // byte being zero.
    char signature[4];
    std::memcpy(signature, k.signature, 4);
    // The three ways of creation must give objects in the same state, so the same checks run on
    // each.
    for (DecoderObject* object : { c->create_by_id(k.kind.format_id, 0),
             c->create_by_extension(k.extensions[0]), c->create_by_signature(signature) }) {
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->stream, nullptr);
        EXPECT_EQ(object->scale, 1.0f);
        EXPECT_EQ(object->reserved_fn, nullptr);
        EXPECT_EQ(object->format_id, k.kind.format_id);
        EXPECT_EQ(object->decoder_code, k.decoder_code);
        // The OR is zero only if all four fields are zero.
        EXPECT_EQ(
            object->reserved_a | object->reserved_b | object->reserved_c | object->reserved_d, 0);
        if (k.author)
            EXPECT_STREQ(object->author(), k.author);
        else
            EXPECT_EQ(object->author, nullptr);
        // A fresh AU object has no read function, while the other two already have one. The tests
        // here call read only after open has answered 1.
        EXPECT_EQ(object->read == nullptr, k.kind.format_id == FORMAT_AU);
        // Answers from the creation values, without a stream.
        EXPECT_EQ(object->get_info(object, INFO_SAMPLE_RATE), 44100);
        EXPECT_EQ(object->get_info(object, INFO_CHANNELS), 2);
        EXPECT_EQ(object->get_info(object, INFO_DURATION), 0);
        EXPECT_EQ(object->get_info(object, INFO_POSITION), 0);
        EXPECT_EQ(object->get_info(object, INFO_SAMPLE_FORMAT), k.fresh_sample_format);
        EXPECT_EQ(object->get_info(object, INFO_BIT_RATE), 44100 * 2 * k.fresh_bits);
        object->destroy(object);
    }
}

TEST_P(PcmDecoder, InformationKeys)
{
    // 4410 samples in two channels are 2205 frames, which at 44100 Hz last the 50 ms expected at
    // the end.
    Decoder d(GetParam().kind, sound(GetParam().kind, 2, 44100, ramp(4410)));
    for (int pass = 0; pass < 2; ++pass) {
        // These keys must answer 0 both before and after open: the first pass ends by opening the
        // stream, and the second repeats the same questions.
        for (int32_t key : { 0, 2, 3, 4, 9, 24, -1 })
            EXPECT_EQ(d.info(key), 0) << key;
        if (pass == 0) {
            ASSERT_EQ(d.open(), 1);
        }
    }
    EXPECT_EQ(d.info(INFO_BIT_RATE), 44100 * 2 * 16);
    EXPECT_EQ(d.info(INFO_DURATION), 50);
}

TEST_P(PcmDecoder, ReadsToTheEndOfTheDeclaredDataThenZero)
{
    // A trailing chunk after the sound data is not sound.
    Bytes trailer = Builder().text("LIST").be32(8).fill(8, 0x77);
    // The trailer is 16 bytes, or 8 samples if it were played, so the second read would then
    // return 9 samples instead of 1.
    Decoder d(GetParam().kind, sound(GetParam().kind, 1, 8000, ramp(1001), trailer));
    ASSERT_EQ(d.open(), 1);
    EXPECT_EQ(d.read(1000).size(), 1000u);
    EXPECT_EQ(d.read(1000).size(), 1u);
    // Asked twice, because the end must be stable: a further read after the first 0 answers 0
    // again.
    EXPECT_TRUE(d.read(1000).empty());
    EXPECT_TRUE(d.read(1000).empty());
    // Seeking back must also clear the end state. 1001 is 143 blocks of 7, so the last block is
    // full and only the following read reports the end.
    d.seek(0);
    EXPECT_EQ(d.read_all(7).size(), 1001u);
}

TEST_P(PcmDecoder, LargeRequestsMatchSmallOnes)
{
    // More samples than any staging buffer holds, in one request and in odd blocks.
    std::vector<int16_t> samples = ramp(300001);
    Decoder whole(GetParam().kind, sound(GetParam().kind, 1, 44100, samples));
    ASSERT_EQ(whole.open(), 1);
    std::vector<float> one = whole.read(1 << 24);
    EXPECT_EQ(one.size(), samples.size());
    Decoder parts(GetParam().kind, sound(GetParam().kind, 1, 44100, samples));
    ASSERT_EQ(parts.open(), 1);
    // 300001 is 589 blocks of 509 plus 200, so block edges drift against any power-of-two buffer
    // and the last read is short.
    std::vector<float> many = parts.read_all(509);
    // Must stop the test on a mismatch, since the loop below indexes `many` by the size of
    // `samples`.
    ASSERT_EQ(many.size(), samples.size());
    EXPECT_EQ(one, many);
    for (size_t i = 0; i < samples.size(); i += 4999)
        EXPECT_EQ(many[i], float(samples[i]) * scale_16) << i;
}

TEST_P(PcmDecoder, NonPositiveCountsLeaveTheStreamAlone)
{
    Decoder d(GetParam().kind, sound(GetParam().kind, 2, 8000, ramp(100)));
    ASSERT_EQ(d.open(), 1);
    // Taken after open, which uses the stream itself; only calls made by the reads below may
    // count.
    size_t calls = d.stream.calls.size();
    int64_t position = d.stream.position;
    float canary = 42.0f;
    // The last count is the smallest int32_t, written as a subtraction because 2147483648 does not
    // fit an int. Calling the object directly gives it a real buffer, so a stray write would
    // change the canary.
    for (int32_t count : { 0, -1, -2147483647 - 1 })
        EXPECT_EQ(d.object->read(d.object, &canary, count), 0) << count;
    EXPECT_EQ(canary, 42.0f);
    EXPECT_EQ(d.stream.calls.size(), calls);
    EXPECT_EQ(d.stream.position, position);
}

TEST_P(PcmDecoder, DestroyAfterFailedOpenLeavesTheStreamAlone)
{
    // A hundred equal bytes match none of the signatures, so open must fail. The stream belongs to
    // the test, and destroy may neither read, seek nor otherwise call it.
    testhost::MemoryStream stream(Bytes(100, 0x33));
    DecoderObject* object
        = creator(GetParam().kind.plugin)->create_by_id(GetParam().kind.format_id, 0);
    object->stream = &stream;
    EXPECT_EQ(object->open(object), 0);
    size_t calls = stream.calls.size();
    object->destroy(object);
    EXPECT_EQ(stream.calls.size(), calls);
}

// The plug-in name becomes the test name suffix, so it must be unique and hold only characters
// GoogleTest allows in names.
INSTANTIATE_TEST_SUITE_P(All, PcmDecoder, ::testing::ValuesIn(kinds),
    [](const auto& info) { return std::string(info.param.kind.plugin); });

// Whether a symbol resolves into the C or C++ runtime (or a sanitizer runtime that
// stands in for parts of them) rather than into the program.
bool from_runtime(const std::string& symbol)
{
    // Sanitizer data may be copied into the program, so it is known by its prefix.
    for (const char* prefix : { "__asan_", "__ubsan_", "__sanitizer_", "__lsan_", "__tsan_" })
        if (symbol.rfind(prefix, 0) == 0)
            return true;
    // Looks the name up in the running test program and asks which file holds the address. A name
    // that resolves nowhere counts as foreign.
    void* address = dlsym(RTLD_DEFAULT, symbol.c_str());
    Dl_info info {};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return false;
    std::string file = std::filesystem::path(info.dli_fname).filename();
    // Compared with the start of the file name. The dot in "libc." accepts libc.so.6 but not a
    // library whose name merely begins with libc.
    for (const char* runtime : { "libc.", "libstdc++.", "libm.", "libgcc_s.", "ld-linux",
             "libasan.", "libubsan.", "libtsan." })
        if (file.rfind(runtime, 0) == 0)
            return true;
    return false;
}

// Each library exports zinstance alone and imports only the C and C++ runtimes and the
// host's zerl_address_get.
TEST(PcmDecoderLibraries, ExportOnlyZinstance)
{
    for (const char* name : { "zwav", "zau", "zaiff" }) {
        std::string command = "nm -D " + testhost::addon_path(name);
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::string> defined, foreign;
        char line[512];
        while (std::fgets(line, sizeof line, pipe)) {
            // nm prints an address, a type and a name for a defined symbol, but only a type and a
            // name for an undefined one. The first field is therefore "U" for an import, with its
            // name in `b`, and an address for an export, with its name in `c`.
            std::istringstream fields(line);
            std::string a, b, c;
            fields >> a >> b >> c;
            if (a == "w" || a == "v")
                continue; // weak references need nothing
            if (a != "U") {
                defined.push_back(c);
                continue;
            }
            // Versioned names come from the system libraries.
            if (b.find('@') == std::string::npos && !from_runtime(b))
                foreign.push_back(b);
        }
        EXPECT_EQ(pclose(pipe), 0) << command;
        // Whole lists are compared, so an additional export fails as surely as a missing one.
        EXPECT_EQ(defined, std::vector<std::string> { "zinstance" }) << name;
        EXPECT_EQ(foreign, std::vector<std::string> { "zerl_address_get" }) << name;
    }
}

} // namespace
