// Every stored format of the three PCM plug-ins (zwav, zau, zaiff), five minutes of 44.1
// kHz stereo each, decoded to float from memory through the plug-in's read and through
// libsndfile's sf_readf_float, in blocks of 4096 frames. The limit is memcpy of the same
// float output block by block: no decoder can hand over its samples faster than that.
// Prints each format's rate, its ratio to libsndfile and its share of memcpy.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_row.h"
#include "plugin_host.h"
#include "sndfile_memory.h"
#include "zplugin.h"

namespace {

constexpr int rate = 44100;
constexpr int channels = 2;
// 13,230,000 frames, so samples_per_file is 26,460,000.
constexpr int64_t frames = int64_t(rate) * 300;
constexpr int32_t block_frames = 4096;
constexpr int64_t samples_per_file = frames * channels;

// One row gives up to two benchmarks, read/ and sndfile/ followed by the name, and one line of the
// final table.
struct Format {
    const char* name;
    const char* plugin;
    int32_t id;
    int sndfile_format; // 0: written here (libsndfile has no such format)
};

const Format formats[] = {
    { "wav-u4", "zwav", FORMAT_WAV, 0 },
    { "wav-u8", "zwav", FORMAT_WAV, SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },
    { "wav-s16", "zwav", FORMAT_WAV, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
    { "wav-s24", "zwav", FORMAT_WAV, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
    { "wav-s32", "zwav", FORMAT_WAV, SF_FORMAT_WAV | SF_FORMAT_PCM_32 },
    { "wav-f32", "zwav", FORMAT_WAV, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
    { "wav-f64", "zwav", FORMAT_WAV, SF_FORMAT_WAV | SF_FORMAT_DOUBLE },
    { "wav-alaw", "zwav", FORMAT_WAV, SF_FORMAT_WAV | SF_FORMAT_ALAW },
    { "wav-mulaw", "zwav", FORMAT_WAV, SF_FORMAT_WAV | SF_FORMAT_ULAW },
    { "au-mulaw", "zau", FORMAT_AU, SF_FORMAT_AU | SF_FORMAT_ULAW },
    { "au-alaw", "zau", FORMAT_AU, SF_FORMAT_AU | SF_FORMAT_ALAW },
    { "au-s8", "zau", FORMAT_AU, SF_FORMAT_AU | SF_FORMAT_PCM_S8 },
    { "au-s16", "zau", FORMAT_AU, SF_FORMAT_AU | SF_FORMAT_PCM_16 },
    { "aiff-s8", "zaiff", FORMAT_AIFF, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8 },
    { "aiff-s16", "zaiff", FORMAT_AIFF, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
    { "aiff-s24", "zaiff", FORMAT_AIFF, SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
    { "aiff-s32", "zaiff", FORMAT_AIFF, SF_FORMAT_AIFF | SF_FORMAT_PCM_32 },
};

// Two sines a channel: 220 Hz on the left or 330 Hz on the right, plus 3520 Hz, shifted by one
// radian on the right so that the channels differ. The peak is at most 0.45 + 0.35 = 0.80, which
// clips in no format. The value depends only on the arguments, so callers can work in blocks of
// any size.
double tone(int64_t frame, int channel)
{
    double t = double(frame) / rate;
    return 0.45 * std::sin(2 * M_PI * (220.0 + 110 * channel) * t)
        + 0.35 * std::sin(2 * M_PI * 3520.0 * t + channel);
}

// The file libsndfile writes in `format`, read back into memory.
std::vector<uint8_t> write_with_sndfile(int format)
{
    // The process id keeps two runs at the same time from writing to one file. The name can serve
    // for every format because the file is removed before the function returns.
    std::string path
        = (std::filesystem::temp_directory_path() / ("orvex-pcm-bench-" + std::to_string(getpid())))
              .string();
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        throw std::runtime_error(sf_strerror(nullptr));
    std::vector<double> block(size_t(block_frames) * channels);
    for (int64_t f = 0; f < frames; f += block_frames) {
        // The last block is short: 3229 full blocks cover 13,225,984 frames and leave 4016.
        int64_t n = std::min<int64_t>(block_frames, frames - f);
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[size_t(i * channels + c)] = tone(f + i, c);
        // The samples go in as doubles for every format; libsndfile converts them to the stored
        // type.
        sf_writef_double(sf, block.data(), n);
    }
    // Closing writes out what is still buffered and completes the header, so it has to come before
    // the file is read back.
    sf_close(sf);
    std::vector<uint8_t> bytes = testhost::read_file(path);
    std::filesystem::remove(path);
    return bytes;
}

// 4-bit WAV, two samples a byte, which libsndfile neither writes nor reads.
std::vector<uint8_t> write_u4_wav()
{
    // Two samples share a byte, so a stereo frame takes exactly one: 13,230,000 bytes.
    const uint32_t data_bytes = uint32_t(samples_per_file / 2);
    std::vector<uint8_t> file(44 + size_t(data_bytes));
    // Stores the low bytes of value in little-endian order, as RIFF requires: put(16, 16, 4)
    // writes 10 00 00 00 in hexadecimal.
    auto put = [&](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    std::memcpy(file.data(), "RIFF", 4);
    // The RIFF size leaves out its own eight-byte chunk header: 44 + data_bytes - 8.
    put(4, 36 + data_bytes, 4);
    std::memcpy(file.data() + 8, "WAVEfmt ", 8);
    // The format chunk: 16 bytes long, tag 1 for PCM, two channels, the sample rate, 44100 * 2 / 2
    // = 44100 bytes a second, one byte a frame and 4 bits a sample.
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, channels, 2);
    put(24, rate, 4);
    put(28, rate * channels / 2, 4);
    put(32, 1, 2);
    put(34, 4, 2);
    std::memcpy(file.data() + 36, "data", 4);
    put(40, data_bytes, 4);
    for (int64_t f = 0; f < frames; ++f) {
        // Unsigned with silence at 8. The tone stays within 0.80, so tone * 7 rounds to between -6
        // and 6 and the nibble lies between 2 and 14, inside its four bits.
        auto nibble = [&](int c) { return uint8_t(std::lround(tone(f, c) * 7) + 8); };
        // The left channel takes the high nibble, the first of the two samples in a byte.
        file[44 + size_t(f)] = uint8_t(nibble(0) << 4 | nibble(1));
    }
    return file;
}

// Only the format being measured is kept: ten minutes of doubles would not fit twice.
const std::vector<uint8_t>& file_of(const Format& format)
{
    // A cache of one entry. The library may call a benchmark several times while it looks for an
    // iteration count, and the file is then not made again. The reference returned holds this
    // format's bytes only until another format is asked for.
    static std::string held_name;
    static std::vector<uint8_t> held;
    if (held_name != format.name) {
        // clear() alone keeps the capacity; shrink_to_fit() asks for the old file's memory back
        // before the next one is built.
        held.clear();
        held.shrink_to_fit();
        held = format.sndfile_format != 0 ? write_with_sndfile(format.sndfile_format)
                                          : write_u4_wav();
        held_name = format.name;
    }
    return held;
}

void plugin_read(benchmark::State& state, const Format* format)
{
    // Fetched before the loop, so making the file is not timed.
    const std::vector<uint8_t>& file = file_of(*format);
    std::vector<float> out(size_t(block_frames) * channels);
    uint64_t samples = 0;
    for (auto _ : state) {
        const int64_t n = sndfile_memory::plugin_decode(format->plugin, format->id, file, out);
        if (n < 0) {
            state.SkipWithError("open failed");
            return;
        }
        samples += uint64_t(n);
        benchmark::DoNotOptimize(out.data());
    }
    // Any other total than whole files is an error, since a decoder that stops early would
    // otherwise look fast. Three iterations have to give 79,380,000 samples.
    if (samples != uint64_t(state.iterations()) * samples_per_file)
        state.SkipWithError("short decode");
    state.SetItemsProcessed(int64_t(samples));
}

void sndfile_read(benchmark::State& state, const Format* format)
{
    const std::vector<uint8_t>& file = file_of(*format);
    std::vector<float> out(size_t(block_frames) * channels);
    uint64_t samples = 0;
    for (auto _ : state) {
        const int64_t n = sndfile_memory::sndfile_decode(file, out);
        if (n < 0) {
            state.SkipWithError(sf_strerror(nullptr));
            return;
        }
        samples += uint64_t(n);
        benchmark::DoNotOptimize(out.data());
    }
    // The peer is held to the same count, so a ratio compares equal work.
    if (samples != uint64_t(state.iterations()) * samples_per_file)
        state.SkipWithError("short decode");
    state.SetItemsProcessed(int64_t(samples));
}

// The limit: the decoded floats of a whole file copied out block by block.
void memcpy_output(benchmark::State& state)
{
    // Filled before the timed loop. The samples are interleaved, so index 5 is frame 2, channel 1.
    std::vector<float> decoded(static_cast<size_t>(samples_per_file));
    for (size_t i = 0; i < decoded.size(); ++i)
        decoded[i] = float(tone(int64_t(i / channels), int(i % channels)));
    std::vector<float> out(size_t(block_frames) * channels);
    uint64_t samples = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < decoded.size(); at += out.size()) {
            // A full copy is 8192 floats; the last one of each pass is 8032.
            size_t n = std::min(out.size(), decoded.size() - at);
            std::memcpy(out.data(), decoded.data() + at, n * sizeof(float));
            // Makes the output count as used, so the compiler cannot drop the copies.
            benchmark::DoNotOptimize(out.data());
            samples += n;
        }
    }
    state.SetItemsProcessed(int64_t(samples));
}

// Collects the rates while the console output runs and prints the comparison table once all
// benchmarks are done.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto found = run.counters.find("items_per_second");
            // A run ended by SkipWithError is kept out, so a failed or short decode never reaches
            // the table.
            if (found != run.counters.end() && !run.error_occurred)
                rates_[run.benchmark_name()] = found->second;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A benchmark that did not run reads as 0 here and below. The table then shows a dash for
        // the peer and 0.00 for the share of memcpy.
        const double limit = rates_["memcpy_output"];
        std::printf("\n%-10s %12s %12s %12s %8s %8s\n", "format", "ours M/s", "sndfile M/s",
            "memcpy M/s", "/sndfile", "/memcpy");
        for (const Format& format : formats) {
            double ours = rates_[std::string("read/") + format.name];
            double peer = rates_[std::string("sndfile/") + format.name];
            if (ours <= 0)
                continue; // left out by a filter
            // The ratio is cut to four characters, not rounded: 1.239 becomes 1.23 and 12.345
            // becomes 12.3. The temporary strings behind c_str() live until the printf call has
            // returned.
            std::printf("%-10s %12.0f %12s %12.0f %8s %8.2f\n", format.name, ours / 1e6,
                peer > 0 ? std::to_string(int(peer / 1e6)).c_str() : "-", limit / 1e6,
                peer > 0 ? std::to_string(ours / peer).substr(0, 4).c_str() : "-",
                limit > 0 ? ours / limit : 0.0);
            // Also handed on in millions of samples a second; the peer is 0 for wav-u4, which
            // libsndfile does not read.
            bench::row(std::string("decode ") + format.name + " (M samples/s)", ours / 1e6,
                peer / 1e6, limit / 1e6);
        }
    }

private:
    std::map<std::string, double> rates_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("memcpy_output", memcpy_output)->Unit(benchmark::kMillisecond);
    // Ours and the peer side by side, format by format, each file made once.
    for (const Format& format : formats) {
        // The order of registration matters: a format's two benchmarks follow each other, so
        // file_of serves both from the file it holds. The pointer is to the static table and stays
        // valid throughout the run.
        benchmark::RegisterBenchmark(
            (std::string("read/") + format.name).c_str(), plugin_read, &format)
            ->Unit(benchmark::kMillisecond);
        if (format.sndfile_format != 0)
            benchmark::RegisterBenchmark(
                (std::string("sndfile/") + format.name).c_str(), sndfile_read, &format)
                ->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
