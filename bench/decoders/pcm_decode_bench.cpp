// Decodes a 10-minute 44.1 kHz stereo WAV (16-bit, then 24-bit) to float through the
// zwav plug-in's read and through libsndfile's sf_readf_float, both from memory, and
// reports samples per second and our speed relative to libsndfile.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "sndfile_memory.h"
#include "zplugin.h"

namespace {

namespace fs = std::filesystem;
using namespace sndfile_memory;

constexpr uint32_t rate = 44100;
constexpr uint32_t channels = 2;
constexpr uint32_t frames = rate * 600;
constexpr int32_t block_frames = 4096;

// A canonical WAV of synthesised tones written to `path`, read back into memory.
std::vector<uint8_t> make_wav(const fs::path& path, uint32_t bits)
{
    const uint32_t width = bits / 8;
    const uint32_t data_bytes = frames * channels * width;
    std::vector<uint8_t> file(44 + size_t(data_bytes));
    auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    std::memcpy(file.data(), "RIFF", 4);
    put(4, 36 + data_bytes, 4);
    std::memcpy(file.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, channels, 2);
    put(24, rate, 4);
    put(28, rate * channels * width, 4);
    put(32, channels * width, 2);
    put(34, bits, 2);
    std::memcpy(file.data() + 36, "data", 4);
    put(40, data_bytes, 4);
    const double full = double((1u << (bits - 1)) - 1);
    size_t at = 44;
    for (uint32_t f = 0; f < frames; ++f) {
        double t = double(f) / rate;
        for (uint32_t c = 0; c < channels; ++c) {
            double v = 0.45 * std::sin(2 * M_PI * (220.0 + 110 * c) * t)
                + 0.35 * std::sin(2 * M_PI * 3520.0 * t + c);
            put(at, uint32_t(int32_t(std::lround(v * full))), int(width));
            at += width;
        }
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

struct Files {
    fs::path dir;
    std::map<int, std::vector<uint8_t>> by_bits;
    Files()
    {
        std::string pattern = (fs::temp_directory_path() / "orvex-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir = pattern.c_str();
        for (int bits : { 16, 24 })
            by_bits[bits]
                = make_wav(dir / ("tones" + std::to_string(bits) + ".wav"), uint32_t(bits));
    }
    ~Files() { fs::remove_all(dir); }
};

Files& files()
{
    static Files f;
    return f;
}

zdecreator* wav_creator()
{
    static testhost::LoadedPlugin library("zwav");
    return static_cast<zdecreator*>(library.entry()->creator);
}

void zwav_read(benchmark::State& state)
{
    const std::vector<uint8_t>& file = files().by_bits[int(state.range(0))];
    std::vector<float> out(size_t(block_frames) * channels);
    uint64_t samples = 0;
    for (auto _ : state) {
        testhost::MemoryStream stream(file.data(), file.size());
        DecoderObject* object = wav_creator()->create_by_id(FORMAT_WAV, 0);
        object->stream = &stream;
        if (object->open(object) != 1)
            state.SkipWithError("open failed");
        int32_t n;
        while ((n = object->read(object, out.data(), int32_t(out.size()))) > 0)
            samples += uint32_t(n);
        benchmark::DoNotOptimize(out.data());
        object->destroy(object);
    }
    if (samples != uint64_t(state.iterations()) * frames * channels)
        state.SkipWithError("short decode");
    state.SetItemsProcessed(int64_t(samples));
}

void sndfile_readf_float(benchmark::State& state)
{
    const std::vector<uint8_t>& file = files().by_bits[int(state.range(0))];
    std::vector<float> out(size_t(block_frames) * channels);
    SF_VIRTUAL_IO io = memory_io();
    uint64_t samples = 0;
    for (auto _ : state) {
        VirtualFile source { &file };
        SF_INFO info {};
        SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &source);
        if (sf == nullptr) {
            state.SkipWithError(sf_strerror(nullptr));
            break;
        }
        sf_count_t n;
        while ((n = sf_readf_float(sf, out.data(), block_frames)) > 0)
            samples += uint64_t(n) * channels;
        benchmark::DoNotOptimize(out.data());
        sf_close(sf);
    }
    if (samples != uint64_t(state.iterations()) * frames * channels)
        state.SkipWithError("short decode");
    state.SetItemsProcessed(int64_t(samples));
}

BENCHMARK(zwav_read)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(sndfile_readf_float)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);

// The console output plus, at the end, our rate over libsndfile's for each file.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                rates[run.benchmark_name()] = rate->second;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* bits : { "16", "24" }) {
            double ours = rates[std::string("zwav_read/") + bits];
            double peer = rates[std::string("sndfile_readf_float/") + bits];
            if (ours > 0 && peer > 0)
                std::printf(
                    "%s-bit: zwav %.1f M samples/s, libsndfile %.1f M samples/s, ratio %.2f\n",
                    bits, ours / 1e6, peer / 1e6, ours / peer);
        }
    }

private:
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    files();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
