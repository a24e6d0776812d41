// The module decoder driven the way a host drives it: loaded with dlopen, reading a
// memory stream through the host callbacks, its creator called through its table.
#include <gtest/gtest.h>

#include <dumb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "dumb_leaks.h"
#include "module_writer.h"
#include "plugin_host.h"
#include "zplugin.h"

namespace {

using modwriter::Effect;
using modwriter::Kind;
using testhost::MemoryStream;

constexpr Kind kKinds[] = { Kind::mod, Kind::s3m, Kind::xm, Kind::it };
constexpr int32_t kBlock = 1024; // samples a read asks for: 512 frames
constexpr double kBlockMs = 512 * 1000.0 / 44100;

bool loaded = false;

// Loaded once per process; the creator is released before the library is closed.
// Marked loaded once, as it is made: threads that share it then write nothing.
struct Library {
    testhost::LoadedPlugin plugin { "z200", 77 };
    Library() { loaded = true; }
    ~Library() { static_cast<zdecreator*>(plugin.entry()->creator)->release(); }
};

testhost::LoadedPlugin& plugin()
{
    static Library library;
    return library.plugin;
}

zdecreator* creator()
{
    return static_cast<zdecreator*>(plugin().entry()->creator);
}

// A slot of the creator's table, as a host calls it.
template <class Fn> Fn slot(int number)
{
    void** table = *reinterpret_cast<void***>(creator());
    return reinterpret_cast<Fn>(table[number]);
}
using SupportsFn = creator_supports_fn;
using ByTextFn = decreator_create_by_text_fn;
using ByIdFn = decreator_create_by_id_fn;

// One decoder object over one memory stream.
struct Decoder : testhost::StreamedDecoder {
    explicit Decoder(std::vector<uint8_t> bytes)
        : StreamedDecoder(
            slot<ByIdFn>(DECREATOR_SLOT_CREATE_BY_ID)(creator(), FORMAT_XM, 0), std::move(bytes))
    {
    }

    int32_t read(float* out, int32_t count) { return object->read(object, out, count); }

    // Reads blocks until the end; answers the frames read. The last block is the only
    // short one, and reads after it stay 0.
    int64_t read_to_end(std::vector<float>* keep = nullptr)
    {
        std::vector<float> block(kBlock);
        int64_t samples = 0;
        for (;;) {
            int32_t got = read(block.data(), kBlock);
            EXPECT_GE(got, 0);
            EXPECT_EQ(got % 2, 0);
            if (keep)
                keep->insert(keep->end(), block.begin(), block.begin() + got);
            samples += got;
            if (got < kBlock)
                break;
            if (samples > int64_t(44100) * 2 * 600)
                ADD_FAILURE() << "song does not end";
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read(block.data(), kBlock), 0);
        return samples / 2;
    }
};

modwriter::Song jump_back_song()
{
    modwriter::Song song = modwriter::basic_song();
    // The last row of the last order jumps back to the second order.
    song.patterns[2].cells.push_back({ 15, 1, 0, 0, Effect::jump, 1 });
    return song;
}

modwriter::Song speed_zero_song()
{
    modwriter::Song song = modwriter::basic_song();
    song.patterns[1].cells.push_back({ 8, 1, 0, 0, Effect::speed, 0 });
    return song;
}

// Whether `text` stands at `offset` of `bytes`.
bool text_at(const std::vector<uint8_t>& bytes, size_t offset, const char* text)
{
    size_t length = std::strlen(text);
    return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, text, length) == 0;
}

// The frames DUMB's own reader for a module's format (told by its signature) and its
// renderer give, ending where the song loops back or an XM sets speed 0, at most an
// hour; -1 when that reader does not load it.
int64_t dumb_render_frames(const std::vector<uint8_t>& bytes)
{
    auto at = [&bytes](size_t offset, const char* text) { return text_at(bytes, offset, text); };
    DUH* (*reader)(DUMBFILE*) = at(0, "Extended Module: ") ? dumb_read_xm_quick
        : at(0, "IMPM")                                    ? dumb_read_it_quick
        : at(44, "SCRM")                                   ? dumb_read_s3m_quick
                                                           : dumb_read_mod_quick;
    DUMBFILE* file
        = dumbfile_open_memory(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    DUH* song = reader(file);
    dumbfile_close(file);
    if (song == nullptr)
        return -1;
    DUH_SIGRENDERER* renderer = duh_start_sigrenderer(song, 0, 2, 0);
    DUMB_IT_SIGRENDERER* module = duh_get_it_sigrenderer(renderer);
    dumb_it_set_loop_callback(module, dumb_it_callback_terminate, nullptr);
    dumb_it_set_xm_speed_zero_callback(module, dumb_it_callback_terminate, nullptr);
    std::vector<short> block(4096 * 2);
    int64_t frames = 0;
    while (frames < int64_t(3600) * 44100) {
        long got = duh_render(renderer, 16, 0, 1.0f, 65536.0f / 44100, 4096, block.data());
        frames += got;
        if (got < 4096)
            break;
    }
    duh_end_sigrenderer(renderer);
    unload_duh(song);
    return frames;
}

TEST(Z200Creator, EntryAndTables)
{
    // The first load in this process asks for the host callbacks, in this order.
    bool first_load = !loaded;
    testhost::asked_names().clear();
    PluginEntry* entry = plugin().entry();
    if (first_load) {
        EXPECT_EQ(testhost::asked_names(),
            (std::vector<std::string> { "stream_tell", "stream_seek", "stream_read" }));
    }
    EXPECT_EQ(entry->kind, PLUGIN_KIND_DECODER);
    EXPECT_EQ(entry->host_value, 77);
    // Whether an operation made an object; the object is freed through its own destroy.
    auto made = [](DecoderObject* object, bool expected, const std::string& what) {
        EXPECT_EQ(object != nullptr, expected) << what;
        if (object)
            object->destroy(object);
    };
    for (int32_t id : { 13, 14, 15, 16, 17, 18, 0, -1 }) {
        bool ours = id >= 14 && id <= 17;
        EXPECT_EQ(slot<SupportsFn>(CREATOR_SLOT_SUPPORTS)(creator(), id), ours ? 1 : 0) << id;
        made(slot<ByIdFn>(DECREATOR_SLOT_CREATE_BY_ID)(creator(), id, 0x5EED), ours,
            std::to_string(id));
    }
    struct Case {
        const char* text;
        bool accepted;
    } extensions[] = { { "mod", true }, { "s3m", true }, { "xm", true }, { "it", true },
        { "xml", true }, { "itx", true }, { "mods", true }, { "MOD", false }, { "XM", false },
        { ".mod", false }, { "mo", false }, { "s3", false }, { "x", false }, { "", false },
        { "wav", false } },
      signatures[] = { { "Exte", true }, { "IMPM", false }, { "SCRM", false }, { "Extf", false },
          { "exte", false } };
    for (const Case& c : extensions)
        made(slot<ByTextFn>(DECREATOR_SLOT_CREATE_BY_EXTENSION)(creator(), c.text), c.accepted,
            c.text);
    for (const Case& c : signatures)
        made(slot<ByTextFn>(DECREATOR_SLOT_CREATE_BY_SIGNATURE)(creator(), c.text), c.accepted,
            c.text);
}

// create_by_id asks supports through the creator's table: a creator whose table answers
// 1 for id 99 makes an object for it.
int32_t supports_everything(void*, int32_t)
{
    return 1;
}

TEST(Z200Creator, CreateByIdAsksSupportsThroughTheTable)
{
    // The copy keeps the two words before the slots (offset and type information).
    void** table = *reinterpret_cast<void***>(creator());
    void* patched[9];
    std::copy(table - 2, table + 7, patched);
    patched[2 + CREATOR_SLOT_SUPPORTS] = reinterpret_cast<void*>(&supports_everything);
    struct {
        void** table;
    } fake { patched + 2 };
    DecoderObject* object = slot<ByIdFn>(DECREATOR_SLOT_CREATE_BY_ID)(&fake, 99, 0);
    ASSERT_NE(object, nullptr);
    object->destroy(object);
    EXPECT_EQ(slot<ByIdFn>(DECREATOR_SLOT_CREATE_BY_ID)(creator(), 99, 0), nullptr);
}

TEST(Z200Object, FreshObjectAnswersTheFixedFormat)
{
    Decoder decoder({});
    DecoderObject* object = decoder.object;
    EXPECT_STREQ(object->author(), "plugsmith");
    EXPECT_EQ(object->reserved_fn, nullptr);
    EXPECT_EQ(object->format_id, 0);
    EXPECT_EQ(object->decoder_code, 0);
    EXPECT_EQ(object->scale, 1.0f);
    EXPECT_EQ(object->reserved_a | object->reserved_b | object->reserved_c | object->reserved_d, 0);
    EXPECT_EQ(decoder.info(INFO_SAMPLE_RATE), 44100);
    EXPECT_EQ(decoder.info(INFO_CHANNELS), 2);
    EXPECT_EQ(decoder.info(INFO_SAMPLE_FORMAT), SAMPLE_S16);
    EXPECT_EQ(decoder.info(INFO_BIT_RATE), 1411200);
    EXPECT_EQ(decoder.info(INFO_DURATION), 0);
    EXPECT_EQ(decoder.info(INFO_POSITION), 0);
    for (int32_t key : { 0, 2, 3, 4, 9, 24 })
        EXPECT_EQ(decoder.info(key), 0) << key;
    EXPECT_EQ(decoder.seek(1000), 1);
    float out[4] = {};
    EXPECT_EQ(decoder.read(out, 4), 0);
}

// Every format loads from the host stream, lasts as long as its rows say, and renders
// that many frames; the stream is read once, whole.
TEST(Z200Render, EveryFormatPlaysItsLength)
{
    struct Song {
        const char* name;
        modwriter::Song song;
        bool speed_zero;
    } songs[] = { { "to the end", modwriter::basic_song(), false },
        { "jump back", jump_back_song(), false }, { "xm speed 0", speed_zero_song(), true } };
    for (const Song& s : songs)
        for (Kind kind : kKinds) {
            if (s.speed_zero && kind != Kind::xm)
                continue;
            SCOPED_TRACE(std::string(s.name) + " " + modwriter::kind_name(kind));
            std::vector<uint8_t> bytes = modwriter::write(kind, s.song);
            Decoder decoder(bytes);
            ASSERT_EQ(decoder.open(), 1);
            ASSERT_EQ(decoder.stream.reads(), 1);
            const testhost::StreamCall& read = decoder.stream.calls.back();
            EXPECT_EQ(read.a, 1);
            EXPECT_EQ(read.b, int32_t(bytes.size()));
            double nominal = modwriter::nominal_ms(s.song, s.speed_zero);
            int32_t duration = decoder.info(INFO_DURATION);
            EXPECT_NEAR(duration, nominal, 1.0);
            size_t calls = decoder.stream.calls.size();
            int64_t frames = decoder.read_to_end();
            EXPECT_NEAR(frames * 1000.0 / 44100, duration, kBlockMs);
            EXPECT_EQ(decoder.stream.calls.size(), calls) << "reads touched the stream";
            EXPECT_EQ(decoder.info(INFO_SAMPLE_FORMAT), SAMPLE_S16);
            EXPECT_EQ(decoder.info(INFO_CHANNELS), 2);
            EXPECT_EQ(decoder.info(INFO_SAMPLE_RATE), 44100);
            EXPECT_EQ(decoder.info(INFO_BIT_RATE), 1411200);
            EXPECT_NEAR(decoder.info(INFO_POSITION), duration, 1);
        }
}

// Open does not play the song through: the length is measured a slice a read as it
// plays, and is the same whenever it is asked: before any read, part-way, at the end,
// and at once for the same bytes opened again.
TEST(Z200Render, LengthIsTheSameWhenAskedLate)
{
    modwriter::Song song = modwriter::basic_song();
    song.speed = 5; // bytes no other test opens, so no length is known for them yet
    for (int orders = 0; orders < 40; ++orders)
        song.orders.push_back(orders % 3);
    const double nominal = modwriter::nominal_ms(song, false);
    ASSERT_GT(nominal, 25000); // more than one slice
    for (Kind kind : kKinds) {
        SCOPED_TRACE(modwriter::kind_name(kind));
        std::vector<uint8_t> bytes = modwriter::write(kind, song);
        std::vector<float> block(4096);
        for (int asked_after : { 1 << 30, 3, 0 }) {
            Decoder decoder(bytes);
            ASSERT_EQ(decoder.open(), 1);
            int reads = 0;
            while (
                reads < asked_after && decoder.object->read(decoder.object, block.data(), 4096) > 0)
                ++reads;
            EXPECT_NEAR(decoder.info(INFO_DURATION), nominal, 1.0)
                << "asked after " << reads << " reads";
        }
    }
}

// The samples are DUMB's own 16-bit render of the song, times 1/32767 as a float.
TEST(Z200Render, SamplesAreDumbsRenderScaled)
{
    std::vector<uint8_t> bytes = modwriter::write_it(modwriter::basic_song());
    Decoder decoder(bytes);
    ASSERT_EQ(decoder.open(), 1);
    std::vector<float> ours;
    decoder.read_to_end(&ours);

    DUMBFILE* file
        = dumbfile_open_memory(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    DUH* song = dumb_read_it(file);
    dumbfile_close(file);
    ASSERT_NE(song, nullptr);
    DUH_SIGRENDERER* renderer = duh_start_sigrenderer(song, 0, 2, 0);
    dumb_it_set_loop_callback(
        duh_get_it_sigrenderer(renderer), dumb_it_callback_terminate, nullptr);
    std::vector<short> theirs(512 * 2);
    size_t at = 0;
    int peak = 0;
    while (long n = duh_render(renderer, 16, 0, 1.0f, 65536.0f / 44100, 512, theirs.data())) {
        ASSERT_LE(at + size_t(2 * n), ours.size());
        for (long i = 0; i < 2 * n; ++i, ++at) {
            ASSERT_EQ(ours[at], float(theirs[size_t(i)]) * (1.0f / 32767.0f)) << at;
            peak = std::max(peak, std::abs(int(theirs[size_t(i)])));
        }
    }
    EXPECT_EQ(at, ours.size());
    EXPECT_GT(peak, 1000) << "the song is silent";
    duh_end_sigrenderer(renderer);
    unload_duh(song);
    EXPECT_FLOAT_EQ(-32768 * (1.0f / 32767.0f), -1.0000305f);
}

TEST(Z200Render, CountsAreSamplesOfStereoFrames)
{
    Decoder decoder(modwriter::write_xm(modwriter::basic_song()));
    ASSERT_EQ(decoder.open(), 1);
    float out[8];
    for (int32_t count : { 0, -1, -1024, 1 }) {
        std::fill(std::begin(out), std::end(out), 7.0f);
        EXPECT_EQ(decoder.read(out, count), 0) << count;
        EXPECT_EQ(out[0], 7.0f);
    }
    std::fill(std::begin(out), std::end(out), 7.0f);
    EXPECT_EQ(decoder.read(out, 5), 4);
    EXPECT_EQ(out[4], 7.0f) << "wrote past an odd count";
    EXPECT_EQ(decoder.read(nullptr, 8), 0);
    // A huge request is rendered in pieces and still ends with the song.
    std::vector<float> all(44100 * 2 * 4);
    int32_t got = decoder.read(all.data(), int32_t(all.size()));
    EXPECT_GT(got, 44100 * 2 * 2);
    EXPECT_LT(got, int32_t(all.size()));
    EXPECT_EQ(decoder.read(out, 8), 0);
}

TEST(Z200Position, HalfwayAndAfterSeeks)
{
    modwriter::Song song = modwriter::basic_song();
    Decoder decoder(modwriter::write_s3m(song));
    ASSERT_EQ(decoder.open(), 1);
    int32_t duration = decoder.info(INFO_DURATION);
    ASSERT_GT(duration, 2000);
    int64_t half = int64_t(duration) * 44100 / 2000;
    std::vector<float> block(2 * half);
    ASSERT_EQ(decoder.read(block.data(), int32_t(block.size())), int32_t(block.size()));
    EXPECT_NEAR(decoder.info(INFO_POSITION), duration / 2, 1);

    // Forward to three quarters: the position follows and what is left plays out.
    EXPECT_EQ(decoder.seek(uint32_t(duration * 3 / 4)), 1);
    EXPECT_NEAR(decoder.info(INFO_POSITION), duration * 3 / 4, 1);
    int64_t rest = decoder.read_to_end();
    EXPECT_NEAR(rest * 1000.0 / 44100, duration / 4.0, kBlockMs);

    // Back to the start of a song that has ended: it plays again, as from a fresh open.
    EXPECT_EQ(decoder.seek(0), 1);
    EXPECT_EQ(decoder.info(INFO_POSITION), 0);
    std::vector<float> again(kBlock), first(kBlock);
    ASSERT_EQ(decoder.read(again.data(), kBlock), kBlock);
    Decoder fresh(modwriter::write_s3m(song));
    ASSERT_EQ(fresh.open(), 1);
    ASSERT_EQ(fresh.read(first.data(), kBlock), kBlock);
    EXPECT_EQ(again, first);

    // Past the end: the song is over.
    EXPECT_EQ(decoder.seek(uint32_t(duration + 1)), 1);
    EXPECT_EQ(decoder.read(again.data(), kBlock), 0);
    EXPECT_EQ(decoder.info(INFO_POSITION), duration);
    EXPECT_EQ(decoder.seek(0xFFFFFFFFu), 1);
    EXPECT_EQ(decoder.read(again.data(), kBlock), 0);
}

TEST(Z200Open, StreamsNoReaderTakes)
{
    std::vector<uint8_t> mod = modwriter::write_mod(modwriter::basic_song());
    std::vector<uint8_t> text(3000, 'a');
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = { { "empty", {} }, { "one byte", { 0x45 } }, { "text", text },
        { "xm head only", std::vector<uint8_t>(mod.begin(), mod.begin() + 17) },
        { "zeros", std::vector<uint8_t>(4096, 0) } };
    std::copy_n("Extended Module: ", 17, cases[3].bytes.begin());
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder(c.bytes);
        EXPECT_EQ(decoder.open(), 0);
        EXPECT_EQ(decoder.info(INFO_DURATION), 0);
        EXPECT_EQ(decoder.info(INFO_POSITION), 0);
        EXPECT_EQ(decoder.seek(10), 1);
        float out[4];
        EXPECT_EQ(decoder.read(out, 4), 0);
    }
}

// An old 15-sample MOD has no signature, so DUMB's MOD reader takes many an S3M for
// one: here one of 16 channels with a long sample and a sample without a name, whose
// header bytes read as a valid order list and sample table. It plays as the S3M it is.
TEST(Z200Open, S3mThatAlsoReadsAsAnOldModPlaysAsS3m)
{
    modwriter::Song song = modwriter::basic_song();
    song.channels = 16;
    song.orders = { 0 };
    song.patterns.resize(1);
    song.sample.assign(60000, -127);
    std::vector<uint8_t> bytes = modwriter::write_s3m(song);
    size_t instrument = 16 * size_t(bytes[0x62] | bytes[0x63] << 8);
    std::fill_n(bytes.begin() + long(instrument) + 48, 28, 0); // the sample's name
    DUMBFILE* file
        = dumbfile_open_memory(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    DUH* as_mod = dumb_read_mod_quick(file);
    dumbfile_close(file);
    ASSERT_NE(as_mod, nullptr) << "the fixture no longer reads as a MOD";
    unload_duh(as_mod);

    Decoder decoder(bytes);
    ASSERT_EQ(decoder.open(), 1);
    const double nominal = modwriter::nominal_ms(song, false);
    EXPECT_NEAR(decoder.info(INFO_DURATION), nominal, 1.0);
    EXPECT_NEAR(decoder.read_to_end() * 1000.0 / 44100, nominal, kBlockMs);
}

// DUMB divides by the initial tempo (an XM's kept in a byte): a tempo of 0, or 256 in an
// XM, plays at 125 instead of ending the process.
TEST(Z200Open, ZeroTempoPlaysAtTheUsualTempo)
{
    for (Kind kind : { Kind::s3m, Kind::xm, Kind::it })
        for (int tempo : { 0, 256 }) {
            if (tempo == 256 && kind != Kind::xm)
                continue;
            SCOPED_TRACE(std::string(modwriter::kind_name(kind)) + " " + std::to_string(tempo));
            modwriter::Song song = modwriter::basic_song();
            song.tempo = tempo;
            Decoder decoder(modwriter::write(kind, song));
            ASSERT_EQ(decoder.open(), 1);
            song.tempo = 125;
            EXPECT_NEAR(decoder.info(INFO_DURATION), modwriter::nominal_ms(song, false), 1.0);
        }
}

// DUMB's IT reader writes a report into the working directory for a row that holds two
// events for one channel: such a file is refused and nothing is written.
TEST(Z200Open, ItRowWithARepeatedChannelIsRefused)
{
    namespace fs = std::filesystem;
    modwriter::Song song = modwriter::basic_song();
    song.patterns[0].cells.push_back({ 0, 1, 50, 1, Effect::none, 0 });
    std::vector<uint8_t> bytes = modwriter::write_it(song);
    // The first pattern starts with the events of channels 1 and 2: make both channel 1.
    size_t table = 0xC0 + song.orders.size() + 1 + 4;
    size_t first = size_t(bytes[table]) | size_t(bytes[table + 1]) << 8;
    ASSERT_EQ(bytes[first + 8 + 4], 0x82);
    {
        Decoder decoder(bytes);
        EXPECT_EQ(decoder.open(), 1);
    }
    bytes[first + 8 + 4] = 0x81;
    fs::path before = fs::current_path();
    fs::path folder = fs::temp_directory_path() / ("z200_test." + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    {
        Decoder decoder(bytes);
        EXPECT_EQ(decoder.open(), 0);
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

// Sample headers that claim more than the file holds (DUMB would allocate and decode
// gigabytes), loops that end past the sample or absurd sample rates (its resampler would
// spin for ever or divide by zero) are cut to what is there: the song plays to its end.
TEST(Z200Open, SampleHeadersAreCutToTheFile)
{
    modwriter::Song song = modwriter::basic_song();
    auto put32 = [](std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = { { "xm length", modwriter::write_xm(song) },
        { "it length, loop, rate", modwriter::write_it(song) },
        { "s3m length, loop, rate 0", modwriter::write_s3m(song) } };
    // The XM's one sample header sits 40 bytes plus its data before the end.
    size_t xm = cases[0].bytes.size() - song.sample.size() - 40;
    put32(cases[0].bytes, xm, 0x7FFFFFFF);
    cases[0].bytes[xm + 14] = 0x02; // ping-pong loop
    size_t it = cases[1].bytes[0xC0 + song.orders.size() + 1];
    put32(cases[1].bytes, it + 0x30, 0x7FFFFFFF);
    put32(cases[1].bytes, it + 0x38, 0x7FFFFFF0);
    put32(cases[1].bytes, it + 0x3C, 1600000000);
    size_t s3m = 16 * size_t(cases[2].bytes[0x60 + 4]);
    put32(cases[2].bytes, s3m + 16, 0x7FFFFFFF);
    put32(cases[2].bytes, s3m + 24, 0x7FFFFFF0);
    put32(cases[2].bytes, s3m + 32, 0);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
        Decoder decoder(c.bytes);
        ASSERT_EQ(decoder.open(), 1);
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "KB grown";
        int32_t duration = decoder.info(INFO_DURATION);
        EXPECT_NEAR(duration, modwriter::nominal_ms(song, false), 1.0);
        EXPECT_NEAR(decoder.read_to_end() * 1000.0 / 44100, duration, kBlockMs);
    }
}

// DUMB ends the whole process on a compressed stereo IT sample; that sample stays silent.
TEST(Z200Open, CompressedStereoItSampleStaysSilent)
{
    modwriter::Song song = modwriter::basic_song();
    std::vector<uint8_t> bytes = modwriter::write_it(song);
    size_t sample = bytes[0xC0 + song.orders.size() + 1];
    bytes[sample + 0x12] |= 4 | 8;
    Decoder decoder(bytes);
    ASSERT_EQ(decoder.open(), 1);
    std::vector<float> samples;
    EXPECT_NEAR(decoder.read_to_end(&samples) * 1000.0 / 44100, modwriter::nominal_ms(song, false),
        kBlockMs);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0f; }));
}

// Truncated modules either load or are refused; neither reads outside the image.
TEST(Z200Open, TruncatedModules)
{
    for (Kind kind : kKinds) {
        std::vector<uint8_t> bytes = modwriter::write(kind, jump_back_song());
        for (size_t keep : { bytes.size() - 1, bytes.size() - 20, bytes.size() / 2, size_t(100) }) {
            Decoder decoder(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
            if (decoder.open() == 1)
                decoder.read_to_end();
        }
    }
}

// A song that never comes back to an earlier point (found by fuzzing) opens at once
// and is cut off after an hour.
TEST(Z200Open, EndlessSongIsCutAfterAnHour)
{
    Decoder decoder(testhost::read_file(ORVEX_SOURCE_DIR "/fuzz/corpus/z200/endless.it"));
    ASSERT_EQ(decoder.open(), 1);
    EXPECT_EQ(decoder.info(INFO_DURATION), 3600000);
    EXPECT_EQ(decoder.seek(3599000), 1);
    EXPECT_NEAR(decoder.info(INFO_POSITION), 3599000, 1);
    EXPECT_NEAR(double(decoder.read_to_end()), 44100, 1);
    EXPECT_EQ(decoder.info(INFO_POSITION), 3600000);
}

// Objects on different threads share nothing: each renders what it renders alone.
TEST(Z200Threads, ObjectsRenderIndependently)
{
    std::vector<uint8_t> bytes = modwriter::write_xm(modwriter::basic_song());
    std::vector<float> alone;
    {
        Decoder decoder(bytes);
        ASSERT_EQ(decoder.open(), 1);
        decoder.read_to_end(&alone);
    }
    std::vector<std::vector<float>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&bytes, &result] {
            Decoder decoder(bytes);
            if (decoder.open() == 1)
                decoder.read_to_end(&result);
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, alone);
}

// Real modules from installed packages (the game packages bb, tecnoballz-data, njam-data
// and tomatoes-data, say), when there are any: each one DUMB plays, z200 plays for as long
// as DUMB's own reader and renderer do, within a second, and says so.
TEST(Z200Files, InstalledModulesPlayTheirWholeLength)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code error;
    fs::recursive_directory_iterator it(
        "/usr/share", fs::directory_options::skip_permission_denied, error),
        end;
    for (; !error && it != end; it.increment(error)) {
        std::string ext = it->path().extension().string();
        for (char& ch : ext)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if ((ext == ".mod" || ext == ".xm" || ext == ".s3m" || ext == ".it")
            && it->is_regular_file(error))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    // Only files that carry a module signature: ".mod" and ".it" name other things too.
    auto has_signature = [](const std::vector<uint8_t>& bytes) {
        auto at
            = [&bytes](size_t offset, const char* text) { return text_at(bytes, offset, text); };
        return at(0, "Extended Module: ") || at(0, "IMPM") || at(44, "SCRM") || at(1080, "M.K.")
            || at(1080, "M!K!") || at(1080, "4CHN") || at(1080, "6CHN") || at(1080, "8CHN")
            || at(1080, "FLT4");
    };
    int played = 0;
    for (const fs::path& path : found) {
        // Each one is rendered three times: a machine with many keeps the test short.
        if (played == 40)
            break;
        SCOPED_TRACE(path.string());
        std::vector<uint8_t> bytes = testhost::read_file(path.string());
        if (!has_signature(bytes))
            continue;
        const int64_t theirs = dumb_render_frames(bytes);
        if (theirs <= 0)
            continue; // DUMB does not play it either
        ++played;
        Decoder decoder(bytes);
        ASSERT_EQ(decoder.open(), 1);
        const double expected = theirs * 1000.0 / 44100;
        EXPECT_NEAR(decoder.info(INFO_DURATION), expected, 1000.0);
        EXPECT_NEAR(decoder.read_to_end() * 1000.0 / 44100, expected, 1000.0);
    }
    if (played == 0)
        GTEST_SKIP() << "no module files installed";
    std::printf("%d installed modules play their length\n", played);
}

} // namespace
