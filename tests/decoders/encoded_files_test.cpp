// Files written by a real encoder (sox) from one test signal, decoded through the
// plug-ins and compared with a peer decoder of the same file: libsndfile where it can
// be linked, sox itself otherwise (the 32-bit build). Each side's scale factor is
// undone first, so integer data must agree exactly.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "decoder_fixture.h"

#ifdef ORVEX_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

using namespace dectest;
namespace fs = std::filesystem;

constexpr int channels = 2;
constexpr int rate = 11025;

// How our float output maps back onto the stored value.
enum class Scale {
    s8, // value x 1/127
    s16, // value x 1/32767 (also the G.711 expansions)
    s24, // value / 8388607
    exact, // 32-bit integer data and float data: the peer's float itself
};

struct EncodedCase {
    const char* name;
    DecoderKind kind;
    const char* sox_format; // sox output options
    const char* extension;
    Scale scale;
    bool float_data;
};

const EncodedCase cases[] = {
    { "wav_u8", wav_kind, "-e unsigned-integer -b 8", "wav", Scale::s8, false },
    { "wav_s16", wav_kind, "-e signed-integer -b 16", "wav", Scale::s16, false },
    { "wav_s16_list", wav_kind, "-e signed-integer -b 16", "wav", Scale::s16, false },
    { "wav_s24", wav_kind, "-e signed-integer -b 24", "wav", Scale::s24, false },
    { "wav_s32", wav_kind, "-e signed-integer -b 32", "wav", Scale::exact, false },
    { "wav_f32", wav_kind, "-e floating-point -b 32", "wav", Scale::exact, true },
    { "wav_f64", wav_kind, "-e floating-point -b 64", "wav", Scale::exact, true },
    { "wav_ulaw", wav_kind, "-e u-law", "wav", Scale::s16, false },
    { "wav_alaw", wav_kind, "-e a-law", "wav", Scale::s16, false },
    { "au_ulaw", au_kind, "-e u-law", "au", Scale::s16, false },
    { "au_alaw", au_kind, "-e a-law", "au", Scale::s16, false },
    { "au_s8", au_kind, "-e signed-integer -b 8", "au", Scale::s8, false },
    { "au_s16", au_kind, "-e signed-integer -b 16", "au", Scale::s16, false },
    { "au_s16_annotated", au_kind,
        "-e signed-integer -b 16 --comment \"an annotation of some length\"", "au", Scale::s16,
        false },
    { "aiff_s8", aiff_kind, "-b 8", "aiff", Scale::s8, false },
    { "aiff_s16", aiff_kind, "-b 16 --comment odd", "aiff", Scale::s16, false },
    { "aiff_s24", aiff_kind, "-b 24", "aiff", Scale::s24, false },
    { "aiff_s32", aiff_kind, "-b 32", "aiff", Scale::exact, false },
};

void PrintTo(const EncodedCase& c, std::ostream* os)
{
    *os << c.name;
}

// The sox WAV with a LIST/INFO chunk (odd-sized entry, padded) put before its data.
void insert_list_chunk(const fs::path& path)
{
    Bytes file = testhost::read_file(path);
    ASSERT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
    Bytes list = Builder().text("LIST").le32(16).text("INFOISFT").le32(3).text("sox").fill(1);
    file.insert(file.begin() + 36, list.begin(), list.end());
    uint32_t riff = uint32_t(file.size() - 8);
    std::memcpy(file.data() + 4, &riff, 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

class EncodedFiles : public ::testing::TestWithParam<EncodedCase> {
public:
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "orvex-pcm-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern.c_str();
        // Left: a sweep; right: noise, so every bit of the samples is exercised.
        master = dir / "master.wav";
        run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels)
            + " -e floating-point -b 32 " + master.string()
            + " synth 0.15 sine 100-5000 whitenoise gain -0.2");
        for (const EncodedCase& c : cases) {
            fs::path out = path_of(c);
            run("sox -R " + master.string() + " " + c.sox_format + " " + out.string());
            if (std::string(c.name) == "wav_s16_list")
                insert_list_chunk(out);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static fs::path path_of(const EncodedCase& c)
    {
        return dir / (std::string(c.name) + "." + c.extension);
    }

    static void run(const std::string& command)
    {
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
    }

    static fs::path dir, master;
};

fs::path EncodedFiles::dir, EncodedFiles::master;

// The peer's decoding on a full scale of -1 to 1; integer values v of w bits come as
// v / 2^(w-1), exactly. `exact` is false when float data went through 32-bit integers.
struct PeerDecoding {
    std::vector<double> samples;
    int channels = 0, rate = 0;
    bool exact = true;
};

PeerDecoding decode_with_peer(const fs::path& path)
{
    PeerDecoding peer;
#ifdef ORVEX_HAVE_SNDFILE
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr)
        return peer;
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    peer.samples.resize(size_t(info.frames) * size_t(info.channels));
    EXPECT_EQ(sf_readf_double(file, peer.samples.data(), info.frames), info.frames);
    peer.channels = info.channels;
    peer.rate = info.samplerate;
    sf_close(file);
#else
    // sox holds samples as 32-bit integers and writes them as v / 2^31.
    fs::path raw = path;
    raw += ".f64";
    EXPECT_EQ(std::system(("sox " + path.string() + " -t f64 " + raw.string()).c_str()), 0);
    Bytes bytes = testhost::read_file(raw);
    peer.samples.resize(bytes.size() / sizeof(double));
    std::memcpy(peer.samples.data(), bytes.data(), peer.samples.size() * sizeof(double));
    peer.channels = channels;
    peer.rate = rate;
    peer.exact = false;
#endif
    return peer;
}

TEST_P(EncodedFiles, DecodeLikeThePeer)
{
    const EncodedCase& c = GetParam();
    fs::path path = path_of(c);
    PeerDecoding peer = decode_with_peer(path);
    ASSERT_FALSE(peer.samples.empty());

    Decoder d(c.kind, testhost::read_file(path));
    ASSERT_EQ(d.open(), 1);
    EXPECT_EQ(d.info(INFO_CHANNELS), peer.channels);
    EXPECT_EQ(d.info(INFO_SAMPLE_RATE), peer.rate);
    int64_t frames = int64_t(peer.samples.size()) / peer.channels;
    EXPECT_NEAR(d.info(INFO_DURATION), frames * 1000 / peer.rate, 1);
    std::vector<float> ours = d.read_all(509);
    ASSERT_EQ(ours.size(), peer.samples.size());

    int mismatches = 0;
    for (size_t i = 0; i < ours.size() && mismatches < 5; ++i) {
        double y = peer.samples[i];
        bool same = false;
        switch (c.scale) {
        case Scale::s8:
            same = std::lround(ours[i] / scale_8) == std::lround(y * 128);
            break;
        case Scale::s16:
            same = std::lround(ours[i] / scale_16) == std::lround(y * 32768);
            break;
        case Scale::s24:
            same = std::lround(double(ours[i]) * 8388607) == std::lround(y * 8388608);
            break;
        case Scale::exact:
            same = c.float_data && !peer.exact ? std::fabs(ours[i] - y) < 1e-8
                                               : same_bits(ours[i], float(y));
            break;
        }
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << c.name << " sample " << i << ": ours " << ours[i] << ", peer " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sox, EncodedFiles, ::testing::ValuesIn(cases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
