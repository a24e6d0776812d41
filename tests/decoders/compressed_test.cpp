// The FLAC, Vorbis, Opus and M4A plug-ins against the reference tools: files made at test
// time by flac, oggenc, opusenc and ffmpeg (AAC, ALAC) decode to what `flac -d`,
// `oggdec`, `opusdec --float` and `ffmpeg -f f32le` give, to float rounding, and to the
// length the file states; a seek gives the samples a straight decode has there; damaged
// and cut files end cleanly; and two tracks cut from one sine play back to back through
// zerl-play without a click.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "decoder_fixture.h"

namespace {

using namespace dectest;
namespace fs = std::filesystem;

constexpr DecoderKind flac_kind { "zflac", FORMAT_FLAC };
constexpr DecoderKind vorbis_kind { "zvorbis", FORMAT_VORBIS };
constexpr DecoderKind opus_kind { "zopus", FORMAT_OPUS };
constexpr DecoderKind m4a_kind { "zm4a", FORMAT_M4A };

// How the reference decoder's raw output is stored, and how close ours must come.
enum class Raw { s16, s24, f32 };

struct CodecCase {
    const char* name;
    DecoderKind kind;
    const char* master; // the sox-made source it is encoded from
    const char* extension;
    const char* encode; // {in} and {out} are replaced
    const char* reference; // decodes {out} to raw samples in {raw}
    Raw raw;
    double tolerance; // in units of the raw format's step (floats: absolute)
    double seek_tolerance; // after a seek, against the straight decode
    bool edit_list_length; // the length is the MP4 edit list's, not the source's
    bool padded_reference; // the reference decoder keeps the encoder's padding at the end
};

// Sources: a sweep over noise, stereo 44.1 kHz 16-bit; stereo 48 kHz 16-bit for Opus;
// mono 48 kHz 24-bit.
const char* const masters[][2] = {
    { "s16_44k", "-r 44100 -c 2 -b 16" },
    { "s16_48k", "-r 48000 -c 2 -b 16" },
    { "s24_mono", "-r 48000 -c 1 -b 24" },
};

constexpr const char* ffmpeg_f32 = "ffmpeg -v error -y -i {out} -f f32le {raw}";
const CodecCase cases[] = {
    { "flac_s16", flac_kind, "s16_44k", "flac", "flac -s -f -8 {in} -o {out}",
        "flac -s -d -f --force-raw-format --endian=little --sign=signed {out} -o {raw}", Raw::s16,
        0, 0, false, false },
    { "flac_s24_mono", flac_kind, "s24_mono", "flac", "flac -s -f {in} -o {out}",
        "flac -s -d -f --force-raw-format --endian=little --sign=signed {out} -o {raw}", Raw::s24,
        0, 0, false, false },
    // oggdec writes 16-bit samples, rounded from the same floats.
    { "vorbis", vorbis_kind, "s16_44k", "ogg", "oggenc -Q -q 5 {in} -o {out}",
        "oggdec -Q -R {out} -o {raw}", Raw::s16, 1, 0, false, false },
    { "vorbis_mono", vorbis_kind, "s24_mono", "ogg", "oggenc -Q -q 2 {in} -o {out}",
        "oggdec -Q -R {out} -o {raw}", Raw::s16, 1, 0, false, false },
    // A seek decodes from a page before the target; the decoder's state there converges
    // to the straight decode's but is not the same bits.
    { "opus", opus_kind, "s16_48k", "opus", "opusenc --quiet {in} {out}",
        "opusdec --quiet --float --rate 48000 {out} {raw}", Raw::f32, 1e-6, 1e-3, false, false },
    { "opus_mono", opus_kind, "s24_mono", "opus", "opusenc --quiet --bitrate 48 {in} {out}",
        "opusdec --quiet --float --rate 48000 {out} {raw}", Raw::f32, 1e-6, 1e-3, false, false },
    // ffmpeg's decoder leaves the encoder's padding at the end; the edit list says where
    // the sound ends. In a movie time scale of the sample rate that is the source's
    // length; in ffmpeg's default of 1000 a length rounded down to the millisecond.
    // Noise substitution is off: its noise comes from the decoder's random generator,
    // which a seek does not take back, so a seek could not give the same samples.
    { "aac", m4a_kind, "s16_44k", "m4a",
        "ffmpeg -v error -y -i {in} -c:a aac -aac_pns 0 -b:a 160k -movie_timescale 44100 {out}",
        ffmpeg_f32, Raw::f32, 0, 0, false, true },
    { "aac_ms_edit_list", m4a_kind, "s16_44k", "m4a",
        "ffmpeg -v error -y -i {in} -c:a aac -aac_pns 0 -b:a 96k {out}", ffmpeg_f32, Raw::f32, 0, 0,
        true, true },
    { "alac", m4a_kind, "s16_44k", "m4a", "ffmpeg -v error -y -i {in} -c:a alac {out}", ffmpeg_f32,
        Raw::f32, 0, 0, false, false },
    { "alac_s24_mono", m4a_kind, "s24_mono", "m4a",
        "ffmpeg -v error -y -i {in} -c:a alac -sample_fmt s32p {out}", ffmpeg_f32, Raw::f32, 0, 0,
        false, false },
};

void PrintTo(const CodecCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

int run(const std::string& command)
{
    int status = std::system((command + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<double> raw_samples(const fs::path& path, Raw raw)
{
    Bytes bytes = testhost::read_file(path);
    std::vector<double> out;
    switch (raw) {
    case Raw::s16:
        for (size_t i = 0; i + 2 <= bytes.size(); i += 2)
            out.push_back(double(int16_t(bytes[i] | bytes[i + 1] << 8)));
        break;
    case Raw::s24:
        for (size_t i = 0; i + 3 <= bytes.size(); i += 3)
            out.push_back(double(int32_t(uint32_t(bytes[i]) << 8 | uint32_t(bytes[i + 1]) << 16
                                     | uint32_t(bytes[i + 2]) << 24)
                >> 8));
        break;
    case Raw::f32:
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            float f;
            std::memcpy(&f, bytes.data() + i, 4);
            out.push_back(f);
        }
        break;
    }
    return out;
}

// Our float sample in the raw format's units.
double in_raw_units(float sample, Raw raw)
{
    switch (raw) {
    case Raw::s16:
        return double(sample) * 32768;
    case Raw::s24:
        return double(sample) * 8388608;
    default:
        return sample;
    }
}

// The first frame count the file states: what ffprobe reads from an MP4's edit list.
int64_t edit_list_frames(const fs::path& file)
{
    fs::path out = file;
    out += ".frames";
    run("ffprobe -v error -select_streams a:0 -show_entries stream=duration_ts -of "
        "default=nw=1:nk=1 "
        + file.string() + " >" + out.string());
    std::ifstream in(out);
    int64_t frames = -1;
    in >> frames;
    return frames;
}

// An MP4 file with its moov box last, as ffmpeg writes it, given an iTunSMPB tag (and
// no edit list): the delay, the padding and the sample count, as iTunes writes them.
void add_itunsmpb(const fs::path& path, uint32_t delay, uint32_t padding, uint64_t frames)
{
    Bytes file = testhost::read_file(path);
    auto box = [](const char* type, const Bytes& body) {
        return Builder().be32(uint32_t(8 + body.size())).text(type).raw(body).bytes;
    };
    char value[160];
    std::snprintf(value, sizeof value, " 00000000 %08X %08X %016llX", delay, padding,
        static_cast<unsigned long long>(frames));
    std::string text = value;
    for (int i = 0; i < 8; ++i)
        text += " 00000000";
    Bytes item = box("----",
        Builder()
            .raw(box("mean", Builder().be32(0).text("com.apple.iTunes")))
            .raw(box("name", Builder().be32(0).text("iTunSMPB")))
            .raw(box("data", Builder().be32(1).be32(0).text(text.c_str())))
            .bytes);
    Bytes handler = box("hdlr", Builder().fill(8).text("mdirappl").fill(9));
    Bytes udta = box("udta", box("meta", Builder().be32(0).raw(handler).raw(box("ilst", item))));
    size_t at = 0;
    while (at + 8 <= file.size()) {
        uint32_t size
            = uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
        if (std::memcmp(file.data() + at + 4, "moov", 4) == 0) {
            ASSERT_EQ(at + size, file.size()) << "moov is not the last box";
            uint32_t grown = size + uint32_t(udta.size());
            Bytes head = Builder().be32(grown);
            std::copy(head.begin(), head.end(), file.begin() + long(at));
            file.insert(file.end(), udta.begin(), udta.end());
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            return;
        }
        ASSERT_GE(size, 8u);
        at += size;
    }
    FAIL() << "no moov box in " << path;
}

class CodecFiles : public ::testing::TestWithParam<CodecCase> {
public:
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "orvex-codec-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern.c_str();
        for (auto& master : masters)
            ASSERT_EQ(run("sox -R -n " + std::string(master[1]) + " " + master_path(master[0])
                          + " synth 2.3456 sine 150-9000 pinknoise gain -8"),
                0);
        for (const CodecCase& c : cases) {
            ASSERT_EQ(run(command(c, c.encode)), 0) << c.encode;
            ASSERT_EQ(run(command(c, c.reference)), 0) << c.reference;
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static std::string master_path(const std::string& name)
    {
        return (dir / (name + ".wav")).string();
    }
    static fs::path file_of(const CodecCase& c)
    {
        return dir / (std::string(c.name) + "." + c.extension);
    }
    static fs::path raw_of(const CodecCase& c) { return dir / (std::string(c.name) + ".raw"); }
    static std::string command(const CodecCase& c, const char* pattern)
    {
        std::string text = replaced(pattern, "{in}", master_path(c.master));
        text = replaced(text, "{out}", file_of(c).string());
        return replaced(text, "{raw}", raw_of(c).string());
    }
    // The frames the master holds.
    static int64_t master_frames(const CodecCase& c) { return frames_of(master_path(c.master)); }
    static int64_t frames_of(const std::string& wav)
    {
        fs::path out = dir / "frames.txt";
        EXPECT_EQ(run("soxi -s " + wav + " >" + out.string()), 0);
        int64_t frames = -1;
        std::ifstream(out) >> frames;
        return frames;
    }

    static fs::path dir;
};

fs::path CodecFiles::dir;

std::vector<float> decode_all(Decoder& d)
{
    return d.read_all(4093);
}

TEST_P(CodecFiles, DecodeLikeTheReferenceToTheSample)
{
    const CodecCase& c = GetParam();
    Decoder d(c.kind, testhost::read_file(file_of(c)));
    ASSERT_EQ(d.open(), 1);
    const int channels = d.info(INFO_CHANNELS);
    const int rate = d.info(INFO_SAMPLE_RATE);
    ASSERT_GT(channels, 0);
    int64_t frames = c.edit_list_length ? edit_list_frames(file_of(c)) : master_frames(c);
    ASSERT_GT(frames, 0);
    EXPECT_EQ(d.info(INFO_DURATION), frames * 1000 / rate);

    std::vector<float> ours = decode_all(d);
    std::vector<double> reference = raw_samples(raw_of(c), c.raw);
    ASSERT_EQ(int64_t(ours.size()), frames * channels) << "length in frames";
    if (c.padded_reference)
        ASSERT_GE(reference.size(), ours.size());
    else
        ASSERT_EQ(reference.size(), ours.size());
    EXPECT_EQ(d.info(INFO_POSITION), frames * 1000 / rate);
    double worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        double off = std::fabs(in_raw_units(ours[i], c.raw) - reference[i]);
        if (off > worst) {
            worst = off;
            worst_at = i;
        }
    }
    EXPECT_LE(worst, c.tolerance) << "at sample " << worst_at << " of " << ours.size();
}

TEST_P(CodecFiles, SeekToTheSample)
{
    const CodecCase& c = GetParam();
    Bytes file = testhost::read_file(file_of(c));
    Decoder straight(c.kind, file);
    ASSERT_EQ(straight.open(), 1);
    std::vector<float> all = decode_all(straight);
    const int channels = straight.info(INFO_CHANNELS);
    const int rate = straight.info(INFO_SAMPLE_RATE);
    const uint32_t duration = uint32_t(straight.info(INFO_DURATION));

    Decoder d(c.kind, file);
    ASSERT_EQ(d.open(), 1);
    d.read(12345);
    // Forward, back, to the start and to the last millisecond, then past the end.
    for (uint32_t ms : { 1234u, 7u, 0u, 2001u, 999u, duration - 1, 1u }) {
        SCOPED_TRACE(ms);
        ASSERT_EQ(d.seek(ms), 1);
        size_t from = size_t(uint64_t(ms) * uint64_t(rate) / 1000) * size_t(channels);
        EXPECT_NEAR(d.info(INFO_POSITION), ms, 1);
        std::vector<float> part = d.read(int32_t(std::min<size_t>(3 * 4096, all.size() - from)));
        ASSERT_EQ(part.size(), std::min<size_t>(3 * 4096, all.size() - from));
        for (size_t i = 0; i < part.size(); ++i)
            ASSERT_NEAR(part[i], all[from + i], c.seek_tolerance) << "sample " << i;
    }
    ASSERT_EQ(d.seek(duration + 5000), 1);
    EXPECT_TRUE(d.read(100).empty());
    EXPECT_EQ(d.info(INFO_POSITION), int32_t(duration));
    // And it plays again after a seek back.
    ASSERT_EQ(d.seek(0), 1);
    EXPECT_EQ(d.read(64).size(), 64u);
}

// Cut short anywhere or with bytes overwritten, a file opens and plays to where it can
// or fails to open; reads always come to an end.
TEST_P(CodecFiles, DamagedAndCutFilesEndCleanly)
{
    const CodecCase& c = GetParam();
    Bytes file = testhost::read_file(file_of(c));
    std::vector<Bytes> damaged;
    for (size_t cut_at : { size_t(0), size_t(4), size_t(40), file.size() / 3, file.size() - 1 })
        damaged.push_back(dectest::cut(file, cut_at));
    for (size_t at : { size_t(9), size_t(60), file.size() / 2, file.size() - 200 }) {
        Bytes b = file;
        for (size_t i = at; i < std::min(b.size(), at + 64); ++i)
            b[i] = uint8_t(b[i] * 31 + 7);
        damaged.push_back(b);
    }
    for (const Bytes& bytes : damaged) {
        Decoder d(c.kind, bytes);
        if (d.open() != 1)
            continue;
        const int channels = d.info(INFO_CHANNELS);
        ASSERT_GT(channels, 0);
        std::vector<float> all = d.read_all(4096);
        // Never more than the whole file holds.
        EXPECT_LE(all.size(), size_t(master_frames(c) + 8192) * size_t(channels));
        EXPECT_TRUE(d.read(64).empty());
        d.seek(500);
        d.read_all(4096);
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, CodecFiles, ::testing::ValuesIn(cases),
    [](const auto& info) { return std::string(info.param.name); });

// An M4A file with the iTunSMPB tag of iTunes in place of an edit list: the delay is
// skipped and the padding dropped, to the tag's sample count.
TEST_F(CodecFiles, ItunesGaplessTag)
{
    const CodecCase& aac = cases[6];
    ASSERT_STREQ(aac.name, "aac");
    fs::path file = dir / "itunes.m4a";
    ASSERT_EQ(run("ffmpeg -v error -y -i " + master_path("s16_44k")
                  + " -c:a aac -aac_pns 0 -b:a 160k -use_editlist 0 " + file.string()),
        0);
    int64_t frames = master_frames(aac);
    // ffmpeg's AAC encoder starts with 1024 frames of delay.
    int64_t stored = edit_list_frames(file);
    ASSERT_GE(stored, frames + 1024);
    add_itunsmpb(file, 1024, uint32_t(stored - frames - 1024), uint64_t(frames));

    Decoder tagged(m4a_kind, testhost::read_file(file));
    ASSERT_EQ(tagged.open(), 1);
    std::vector<float> ours = decode_all(tagged);
    ASSERT_EQ(int64_t(ours.size()), frames * 2);
    // The same encoding with its edit list decodes to the same samples.
    Decoder listed(m4a_kind, testhost::read_file(file_of(aac)));
    ASSERT_EQ(listed.open(), 1);
    std::vector<float> reference = decode_all(listed);
    ASSERT_GE(reference.size(), size_t(frames - 1024) * 2);
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(ours[i], reference[i]) << "sample " << i;
}

// Each encoder's files are chosen by extension and by their first bytes, through every
// creator as the host asks them.
TEST(CompressedCreators, ExtensionsAndSignatures)
{
    struct Row {
        const char* plugin;
        std::vector<const char*> extensions;
        std::vector<Bytes> signatures;
    };
    const Row rows[] = {
        { "zflac", { "flac" }, { Builder().text("fLaC") } },
        { "zvorbis", { "ogg", "oga" }, { Builder().text("OggS") } },
        { "zopus", { "opus" }, { Builder().text("OggS") } },
        { "zm4a", { "m4a", "m4b", "mp4" },
            { Builder().be32(0x1C), Builder().be32(0x20), Builder().be32(0x18) } },
    };
    const char* others[] = { "mp3", "wav", "FLAC", ".flac", "fla", "og", "m4", "aac", "" };
    const Bytes refused[] = { Builder().text("RIFF"), Builder().text("oggs"), Builder().be32(0x1D),
        Builder().be32(0x11C), Builder().be32(8), Builder().text("ID3\x03") };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plugin);
        zdecreator* made = creator(row.plugin);
        for (const char* e : row.extensions) {
            DecoderObject* object = made->create_by_extension(e);
            ASSERT_NE(object, nullptr) << e;
            EXPECT_EQ(
                object->format_id, made->supports(object->format_id) ? object->format_id : -1);
            object->destroy(object);
        }
        for (const char* e : others)
            EXPECT_EQ(made->create_by_extension(e), nullptr) << e;
        for (const Bytes& s : row.signatures) {
            DecoderObject* object
                = made->create_by_signature(reinterpret_cast<const char*>(s.data()));
            ASSERT_NE(object, nullptr);
            object->destroy(object);
        }
        for (const Bytes& s : refused)
            EXPECT_EQ(made->create_by_signature(reinterpret_cast<const char*>(s.data())), nullptr);
        // Not opened: the creation values.
        DecoderObject* fresh = made->create_by_extension(row.extensions[0]);
        EXPECT_EQ(fresh->get_info(fresh, INFO_DURATION), 0);
        EXPECT_EQ(fresh->get_info(fresh, INFO_POSITION), 0);
        EXPECT_EQ(fresh->seek(fresh, 100), 1);
        float sample = 7;
        EXPECT_EQ(fresh->read(fresh, &sample, 1), 0);
        EXPECT_EQ(sample, 7);
        fresh->destroy(fresh);
    }
}

// Whether a library whose path holds `name` is mapped into this process.
bool mapped(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

fs::path temporary_folder()
{
    std::string pattern = (fs::temp_directory_path() / "orvex-m4a-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    return pattern.c_str();
}

// The M4A plug-in loads FFmpeg, in its part in addons/zm4a/, only to open a file: a host
// asking which extensions it takes makes and drops objects without it.
TEST(M4aPart, FfmpegIsLoadedByTheFirstOpen)
{
    if (mapped("libavformat"))
        GTEST_SKIP() << "an earlier test of this process has opened an M4A file";
    zdecreator* made = creator("zm4a");
    for (const char* e : { "m4a", "mp4", "mp3", "flac" })
        if (DecoderObject* object = made->create_by_extension(e))
            object->destroy(object);
    const Bytes ftyp = Builder().be32(0x1C);
    for (DecoderObject* object :
        { made->create_by_signature(reinterpret_cast<const char*>(ftyp.data())),
            made->create_by_id(FORMAT_M4A, 0) }) {
        ASSERT_NE(object, nullptr);
        object->destroy(object);
    }
    EXPECT_FALSE(mapped("zm4a-ffmpeg.so"));
    EXPECT_FALSE(mapped("libavformat"));

    const fs::path dir = temporary_folder();
    const fs::path wav = dir / "tone.wav", m4a = dir / "tone.m4a";
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 0.1 sine 440"), 0);
    ASSERT_EQ(run("ffmpeg -v error -y -i " + wav.string() + " -c:a alac " + m4a.string()), 0);
    Decoder d(m4a_kind, testhost::read_file(m4a));
    ASSERT_EQ(d.open(), 1);
    EXPECT_TRUE(mapped("zm4a-ffmpeg.so"));
    EXPECT_TRUE(mapped("libavformat"));
    EXPECT_EQ(d.read_all().size(), 4410u * 2);
    fs::remove_all(dir);
}

// A copy of the plug-in without its FFmpeg part, or with one that does not load, makes no
// objects (from the first open on for the second), and says why once.
TEST(M4aPart, WithoutItsPartThePluginMakesNoObjects)
{
    for (const bool damaged : { false, true }) {
        SCOPED_TRACE(damaged ? "a damaged part" : "no part");
        const fs::path dir = temporary_folder();
        const fs::path copy = dir / "zm4a.so", said = dir / "stderr.txt";
        fs::copy_file(testhost::addon_path("zm4a"), copy);
        if (damaged) {
            fs::create_directory(dir / "zm4a");
            std::ofstream(dir / "zm4a" / "zm4a-ffmpeg.so") << "not a library";
        }
        std::fflush(stderr);
        const int kept = dup(2), into = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(into, 0);
        dup2(into, 2);
        close(into);
        void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto instance = reinterpret_cast<zinstance_fn>(dlsym(library, "zinstance"));
        auto* made = static_cast<zdecreator*>(instance(0)->creator);
        if (damaged) {
            testhost::StreamedDecoder first(made->create_by_extension("m4a"), Bytes(64, 0));
            EXPECT_EQ(first.open(), 0);
        }
        const Bytes ftyp = Builder().be32(0x1C);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(made->create_by_extension("m4a"), nullptr);
            EXPECT_EQ(made->create_by_id(FORMAT_M4A, 0), nullptr);
            EXPECT_EQ(
                made->create_by_signature(reinterpret_cast<const char*>(ftyp.data())), nullptr);
        }
        std::fflush(stderr);
        dup2(kept, 2);
        close(kept);
        made->release();
        dlclose(library);
        std::ifstream in(said);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("M4A files are not played"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("zm4a-ffmpeg.so"), std::string::npos) << lines[0];
        fs::remove_all(dir);
    }
}

// Two tracks cut from one sine at a point inside a codec frame, encoded each on its own
// and played one after the other by zerl-play into a WAV file: what is heard is the
// reference decoders' output of the two files, played by the same host from WAV files,
// so nothing is lost or added at the joint. A lossy encoder leaves some error at a
// track's edges itself; at 44.1 kHz the output strays from the tone there no further
// than the reference decoders' does. (At 48 kHz the host resamples each file on its own
// and the second starts on a whole output sample, WAV files alike.)
struct PairCase {
    const char* name;
    const char* extension;
    const char* encode;
    const char* reference; // decodes {out} to raw samples in {raw}
    Raw raw;
    int rate;
    bool itunes_tag; // marked with iTunSMPB, as iTunes does
};

// The AAC pair once with an edit list in samples, once marked as iTunes marks it.
const PairCase pairs[] = {
    { "flac", "flac", "flac -s -f {in} -o {out}",
        "flac -s -d -f --force-raw-format --endian=little --sign=signed {out} -o {raw}", Raw::s16,
        44100, false },
    { "vorbis", "ogg", "oggenc -Q {in} -o {out}", "oggdec -Q -R {out} -o {raw}", Raw::s16, 44100,
        false },
    { "opus", "opus", "opusenc --quiet {in} {out}",
        "opusdec --quiet --float --rate 48000 {out} {raw}", Raw::f32, 48000, false },
    { "aac", "m4a", "ffmpeg -v error -y -i {in} -c:a aac -b:a 192k -movie_timescale 44100 {out}",
        ffmpeg_f32, Raw::f32, 44100, false },
    { "aac_itunes", "m4a", "ffmpeg -v error -y -i {in} -c:a aac -b:a 192k -use_editlist 0 {out}",
        ffmpeg_f32, Raw::f32, 44100, true },
    { "alac", "m4a", "ffmpeg -v error -y -i {in} -c:a alac {out}", ffmpeg_f32, Raw::f32, 44100,
        false },
};

void PrintTo(const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

class GaplessPair : public ::testing::TestWithParam<PairCase> { };

// The left channel of a WAV file's float samples.
std::vector<double> left_of_float_wav(const fs::path& path)
{
    Bytes wav = testhost::read_file(path);
    size_t data = 12;
    while (data + 8 <= wav.size() && std::memcmp(wav.data() + data, "data", 4) != 0)
        data += 8 + (wav[data + 4] | wav[data + 5] << 8 | wav[data + 6] << 16);
    std::vector<double> left;
    for (size_t i = data + 8; i + 8 <= wav.size(); i += 8) {
        float f;
        std::memcpy(&f, wav.data() + i, 4);
        left.push_back(f);
    }
    return left;
}

// How far `left` strays from the tone around `joint` and elsewhere.
struct Stray {
    double joint = 0, body = 0;
};
Stray stray_from_tone(const std::vector<double>& left, double rate, size_t joint)
{
    const double amplitude = std::pow(10.0, -6 / 20.0);
    Stray s;
    for (size_t i = 4096; i + 4096 < left.size(); ++i) {
        double off = std::fabs(left[i] - amplitude * std::sin(2 * M_PI * 440 * double(i) / rate));
        double& worst = i + 300 > joint && i < joint + 300 ? s.joint : s.body;
        worst = std::max(worst, off);
    }
    return s;
}

TEST_P(GaplessPair, PlaysBackToBackWithoutAClick)
{
    const PairCase& c = GetParam();
    std::string pattern = (fs::temp_directory_path() / "orvex-gapless-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern.c_str();
    const std::string tone = (dir / "tone.wav").string();
    ASSERT_EQ(run("sox -R -n -r " + std::to_string(c.rate) + " -c 2 -b 16 " + tone
                  + " synth 3 sine 440 gain -6"),
        0);
    // Cut 1.3 s and 1337 frames in: inside an AAC, Vorbis, Opus and FLAC frame alike.
    const int64_t cut = c.rate * 13 / 10 + 1337;
    const int64_t frames[2] = { cut, 3 * c.rate - cut };
    std::string parts[2], decoded_parts[2];
    std::vector<double> reference;
    for (int i = 0; i < 2; ++i) {
        std::string wav = (dir / ("part" + std::to_string(i) + ".wav")).string();
        std::string trim = i == 0 ? " trim 0 " + std::to_string(cut) + "s"
                                  : " trim " + std::to_string(cut) + "s";
        ASSERT_EQ(run("sox " + tone + " " + wav + trim), 0);
        parts[i] = (dir / ("part" + std::to_string(i) + "." + c.extension)).string();
        ASSERT_EQ(run(replaced(replaced(c.encode, "{in}", wav), "{out}", parts[i])), 0);
        if (c.itunes_tag) {
            int64_t stored = edit_list_frames(parts[i]);
            add_itunsmpb(parts[i], 1024, uint32_t(stored - frames[i] - 1024), uint64_t(frames[i]));
        }
        // The reference decoding, without the padding ffmpeg keeps, as a WAV file too.
        fs::path raw = dir / ("part" + std::to_string(i) + ".raw");
        ASSERT_EQ(
            run(replaced(replaced(c.reference, "{out}", parts[i]), "{raw}", raw.string())), 0);
        std::vector<double> decoded = raw_samples(raw, c.raw);
        ASSERT_GE(decoded.size(), size_t(frames[i]) * 2);
        const double unit = c.raw == Raw::s16 ? 1.0 / 32768 : 1.0;
        for (int64_t f = 0; f < frames[i]; ++f)
            reference.push_back(decoded[size_t(f) * 2] * unit);
        decoded_parts[i] = (dir / ("decoded" + std::to_string(i) + ".wav")).string();
        ASSERT_EQ(run(std::string("sox -t raw -L -c 2 -r ") + std::to_string(c.rate)
                      + (c.raw == Raw::s16 ? " -e signed -b 16 " : " -e floating-point -b 32 ")
                      + raw.string() + " " + decoded_parts[i] + " trim 0 "
                      + std::to_string(frames[i]) + "s"),
            0);
    }
    auto play = [&](const std::string& first, const std::string& second) {
        const fs::path out = dir / "out.wav";
        EXPECT_EQ(run("ZERL_OUTPUT=wav:" + out.string() + " ZERL_OUTPUT_FAST=1 " ZERL_PLAY " -q "
                      + first + " " + second + " >/dev/null"),
            0);
        return left_of_float_wav(out);
    };
    std::vector<double> left = play(parts[0], parts[1]);
    std::vector<double> from_wav = play(decoded_parts[0], decoded_parts[1]);
    EXPECT_NEAR(double(left.size()), 3.0 * 44100, c.rate == 44100 ? 0 : 2);
    ASSERT_EQ(left.size(), from_wav.size());
    double worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < left.size(); ++i)
        if (std::fabs(left[i] - from_wav[i]) > worst) {
            worst = std::fabs(left[i] - from_wav[i]);
            worst_at = i;
        }
    EXPECT_LE(worst, c.raw == Raw::s16 ? 1.5 / 32768 : 1e-5) << "at frame " << worst_at;
    if (c.rate == 44100) {
        const size_t joint = size_t(cut);
        Stray ours = stray_from_tone(left, 44100, joint);
        Stray theirs = stray_from_tone(reference, c.rate, joint);
        // A lost or doubled sample strays by the tone's step, 0.03, everywhere after it.
        EXPECT_LE(ours.body, theirs.body + 0.001);
        EXPECT_LE(ours.joint, theirs.joint + 0.001) << "reference " << theirs.joint;
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Encoders, GaplessPair, ::testing::ValuesIn(pairs),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
