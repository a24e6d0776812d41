// Decodes a minute of 44.1 kHz stereo (48 kHz for Opus) made by flac, oggenc and opusenc
// to float through the zflac, zvorbis and zopus plug-ins and through libsndfile's
// sf_readf_float, both from memory, and reports samples per second and our speed
// relative to libsndfile's for each format. The M4A plug-in is timed too; libsndfile
// reads no MP4.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

constexpr int32_t block_frames = 4096;

struct Codec {
    const char* name;
    const char* plugin;
    int32_t format_id;
    // A shell command template: replaced() puts the WAV's path in place of {in} and the encoded
    // file's path in place of {out}.
    const char* encode; // {in}, {out}
    int rate;
    // When false, the output also gets the extension .m4a, and main registers no sndfile/
    // benchmark, so the format has no ratio.
    bool sndfile_reads;
};

// The benchmarks registered in main hold references to these rows, which therefore have to outlive
// the run.
const Codec codecs[] = {
    { "flac", "zflac", FORMAT_FLAC, "flac -s -f {in} -o {out}", 44100, true },
    { "vorbis", "zvorbis", FORMAT_VORBIS, "oggenc -Q {in} -o {out}", 44100, true },
    { "opus", "zopus", FORMAT_OPUS, "opusenc --quiet {in} {out}", 48000, true },
    { "aac", "zm4a", FORMAT_M4A, "ffmpeg -v error -y -i {in} -c:a aac -b:a 192k {out}", 44100,
        false },
    { "alac", "zm4a", FORMAT_M4A, "ffmpeg -v error -y -i {in} -c:a alac {out}", 44100, false },
};

// Replaces each occurrence of key, searching again from the start of the text every time. The
// value must not contain key, or the loop would never end.
std::string replaced(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

// Encodes one file per codec in a fresh temporary directory and keeps the bytes in memory, so the
// timed loops read nothing from disk. The directory goes when the object is destroyed.
struct Files {
    fs::path dir;
    std::map<std::string, std::vector<uint8_t>> by_name;
    Files()
    {
        // mkdtemp overwrites the six X characters in place, so the path has to be in a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "orvex-codec-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir = pattern.c_str();
        for (const Codec& c : codecs) {
            // Named by rate alone, so the 44100 Hz codecs write the same WAV one after the other.
            // The -R of sox makes its random numbers repeatable, which gives each of them the same
            // input.
            std::string wav = (dir / (std::to_string(c.rate) + ".wav")).string();
            // ffmpeg chooses the container from the extension, so its two outputs need .m4a.
            std::string out = (dir / c.name).string() + (c.sndfile_reads ? "" : ".m4a");
            std::string make = "sox -R -n -r " + std::to_string(c.rate) + " -c 2 -b 16 " + wav
                + " synth 60 sine 220-3520 sine 330 gain -6 2>/dev/null && "
                + replaced(replaced(c.encode, "{in}", wav), "{out}", out) + " 2>/dev/null";
            if (std::system(make.c_str()) != 0)
                throw std::runtime_error(make);
            by_name[c.name] = testhost::read_file(out);
        }
    }
    ~Files() { fs::remove_all(dir); }
};

// Built by the first call, which main makes before it registers anything, so that the encoding is
// never part of a measured time.
Files& files()
{
    static Files f;
    return f;
}

// One iteration is a whole decode, from opening the file to destroying the decoder.
void plugin_read(benchmark::State& state, const Codec& c)
{
    const std::vector<uint8_t>& file = files().by_name[c.name];
    std::vector<float> out(size_t(block_frames) * 2);
    uint64_t samples = 0;
    for (auto _ : state) {
        // Counts single samples, not frames: a minute of stereo at 44100 Hz is 5,292,000. It is -1
        // when the plug-in does not open the file.
        const int64_t n = plugin_decode(c.plugin, c.format_id, file, out);
        if (n < 0) {
            state.SkipWithError("open failed");
            break;
        }
        samples += uint64_t(n);
        benchmark::DoNotOptimize(out.data());
    }
    // The library divides this total by the time and stores the result as items_per_second, the
    // counter RatioReporter collects.
    state.SetItemsProcessed(int64_t(samples));
}

void sndfile_read(benchmark::State& state, const Codec& c)
{
    const std::vector<uint8_t>& file = files().by_name[c.name];
    std::vector<float> out(size_t(block_frames) * 2);
    uint64_t samples = 0;
    for (auto _ : state) {
        const int64_t n = sndfile_decode(file, out);
        if (n < 0) {
            // With no handle to ask, a null argument gives the error of the last failed open.
            state.SkipWithError(sf_strerror(nullptr));
            break;
        }
        samples += uint64_t(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(samples));
}

// The console output plus, at the end, our rate over libsndfile's for each format.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto rate = run.counters.find("items_per_second");
            // A run without the counter is passed over and leaves no rate behind.
            if (rate != run.counters.end())
                rates[run.benchmark_name()] = rate->second;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Codec& c : codecs) {
            // Looking up a name that did not run inserts 0, so a benchmark left out by a filter
            // fails the tests below instead of being printed.
            double ours = rates[std::string("plugin/") + c.name];
            double peer = rates[std::string("sndfile/") + c.name];
            // With no rate from libsndfile the speed is set against real time: two channels at
            // 44100 Hz are 88,200 samples a second, so 8.82 M samples/s prints as 100x.
            if (ours > 0 && peer > 0)
                std::printf("%s: %s %.1f M samples/s, libsndfile %.1f M samples/s, ratio %.2f\n",
                    c.name, c.plugin, ours / 1e6, peer / 1e6, ours / peer);
            else if (ours > 0)
                std::printf("%s: %s %.1f M samples/s (%.0fx real time)\n", c.name, c.plugin,
                    ours / 1e6, ours / (2.0 * c.rate));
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
    for (const Codec& c : codecs) {
        // Finalize finds the rates again by these names, so the prefixes must match the ones
        // there. The lambda's reference is to the table row itself, not to the loop variable.
        benchmark::RegisterBenchmark((std::string("plugin/") + c.name).c_str(),
            [&c](benchmark::State& s) { plugin_read(s, c); })
            ->Unit(benchmark::kMillisecond);
        if (c.sndfile_reads)
            benchmark::RegisterBenchmark((std::string("sndfile/") + c.name).c_str(),
                [&c](benchmark::State& s) { sndfile_read(s, c); })
                ->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
