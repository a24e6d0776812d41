// MP3 playback through the host library (decode, resample to 44100 Hz where needed, the
// effects where configured, mix, hand to a fast null output) against the same work done
// by its libraries alone in one thread: libmpg123 for a 44.1 kHz file, libmpg123 and
// libsoxr for a 48 kHz one. Also the host's rate converter (libsoxr) against
// libsamplerate's SINC_MEDIUM, which it replaced. The counter "realtime" is seconds of
// sound per second of work, "switches" the voluntary context switches per 60 s of sound;
// at the end a table sets each measure beside its peer and prints the ratio.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <samplerate.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <cmath>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stages.h"
#include "zerl.h"

namespace fs = std::filesystem;

namespace {

constexpr double seconds = 60.0;

// Where the bench's files live; removed when the program ends.
struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("zerl-bench-" + std::to_string(getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
};

// The bench's files, the effects' folder among them.
const fs::path& scratch()
{
    static ScratchDir dir;
    return dir.path;
}

// An MP3 made once from a sox tone by lame with `lame_options`, or empty when sox or lame
// failed.
const std::string& mp3_made(
    const std::string& name, int rate, const std::string& synth, const std::string& lame_options)
{
    static std::map<std::string, std::string> made;
    auto& path = made[name];
    if (path.empty()) {
        const std::string wav = (scratch() / (name + ".wav")).string();
        path = (scratch() / (name + ".mp3")).string();
        const std::string command = "sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + wav
            + " synth " + synth + " && lame --quiet " + lame_options + " " + wav + " " + path;
        if (std::system(command.c_str()) != 0)
            path.clear();
    }
    return path;
}

// A 60 s stereo MP3 at `rate`.
const std::string& mp3_at(int rate)
{
    return mp3_made("in" + std::to_string(rate), rate, "60 sine 440 sine 660 vol 0.5", "-b 192");
}

// A 60 s VBR MP3 of a tone and noise in turns, with its LAME frame or (-t) without: the
// length of one without is found by counting its frames at open.
const std::string& vbr_mp3(bool tagged)
{
    return mp3_made(tagged ? "tagged" : "untagged", 44100,
        "60 sine 440 whitenoise vol 0.3 tremolo 0.2 100", tagged ? "-V 2" : "-V 2 -t");
}

std::mutex lock;
std::condition_variable finished_cv;
bool finished = false;
void on_finish(PZSOURCE)
{
    std::lock_guard guard(lock);
    finished = true;
    finished_cv.notify_all();
}

// Seconds of sound per second of work, by benchmark name, for the table at the end.
std::map<std::string, double> rates;

long voluntary_switches()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// Times the loop of `state` around `play_once`, as counters and for the table.
template <typename Play>
void measure(benchmark::State& state, const std::string& name, Play play_once)
{
    double busy = 0;
    long switches = 0;
    for (auto _ : state) {
        const long before = voluntary_switches();
        const auto start = std::chrono::steady_clock::now();
        play_once();
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        switches += voluntary_switches() - before;
    }
    const double n = double(state.iterations());
    state.counters["realtime"] = benchmark::Counter(seconds * n, benchmark::Counter::kIsRate);
    state.counters["switches"] = double(switches) / n * (60.0 / seconds);
    rates[name] = std::max(rates[name], seconds * n / busy);
}

// The plug-in folder of each configuration: none, or the two effects of the build.
std::string effects_folder()
{
    static const std::string folder = [] {
        const fs::path dir = scratch() / "effects";
        fs::create_directories(dir);
        for (const char* name : { "zbassboost.so", "zcrossfeed.so" })
            fs::copy_file(fs::path(ORVEX_ADDONS_DIR) / name, dir / name,
                fs::copy_options::overwrite_existing);
        std::ofstream(dir / "zerl.conf") << "effect 9\neffect 22 level=3\n";
        return dir.string();
    }();
    return folder;
}

// Starts the library afresh on the fast null output, with the plug-ins of `folder` (none
// when empty); false, with the benchmark skipped, when `path` could not be made.
bool start_for(benchmark::State& state, const std::string& path, const std::string& folder)
{
    if (path.empty()) {
        state.SkipWithError("sox and lame are needed");
        return false;
    }
    setenv("ZERL_OUTPUT", "null", 1);
    setenv("ZERL_OUTPUT_FAST", "1", 1);
    zerl_shutdown();
    zerl_init(folder.empty() ? nullptr : folder.c_str());
    return true;
}

void BM_ZerlPlayMp3(benchmark::State& state)
{
    const int rate = int(state.range(0));
    const bool effects = state.range(1) != 0;
    const std::string& path = mp3_at(rate);
    if (!start_for(state, path, effects ? effects_folder() : ""))
        return;
    measure(state, "zerl " + std::to_string(rate) + (effects ? " effects" : ""), [&] {
        PZSOURCE source = zerl_source_create_from_file(path.c_str(), 0);
        finished = false;
        zerl_source_play(source, 0);
        zerl_source_set_finish_callback(source, on_finish);
        std::unique_lock held(lock);
        finished_cv.wait(held, [] { return finished; });
        held.unlock();
        zerl_source_destroy(source);
    });
    zerl_shutdown();
}

// The peer: the same file decoded by libmpg123 in this thread, and at another rate than
// 44100 Hz converted by libsoxr as the host does.
void BM_Mpg123Soxr(benchmark::State& state)
{
    const int rate = int(state.range(0));
    const std::string& path = mp3_at(rate);
    if (path.empty()) {
        state.SkipWithError("sox and lame are needed");
        return;
    }
    mpg123_init();
    std::vector<unsigned char> buffer(16384);
    std::vector<float> out;
    out.reserve(2 * 8192);
    measure(state, "peer " + std::to_string(rate), [&] {
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        mpg123_param(
            handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
        mpg123_open(handle, path.c_str());
        // The host's thin wrapper of libsoxr, with its settings.
        std::unique_ptr<zerl::Resampler> converter;
        if (rate != 44100)
            converter = std::make_unique<zerl::Resampler>(rate);
        size_t bytes = 0;
        int result;
        do {
            result = mpg123_read(handle, buffer.data(), buffer.size(), &bytes);
            if (converter != nullptr) {
                out.clear();
                converter->process(
                    reinterpret_cast<const float*>(buffer.data()), int(bytes / 8), out);
            }
            benchmark::DoNotOptimize(buffer.data());
            benchmark::DoNotOptimize(out.data());
        } while (result == MPG123_OK || result == MPG123_NEW_FORMAT);
        if (converter != nullptr)
            converter->flush(out);
        mpg123_close(handle);
        mpg123_delete(handle);
    });
}

// What opening a file costs the caller: zerl_source_create_from_file to its return.
void BM_ZerlOpenVbrMp3(benchmark::State& state)
{
    const std::string& path = vbr_mp3(state.range(0) != 0);
    if (!start_for(state, path, ""))
        return;
    for (auto _ : state) {
        PZSOURCE source = zerl_source_create_from_file(path.c_str(), 0);
        state.PauseTiming();
        zerl_source_destroy(source);
        state.ResumeTiming();
    }
    zerl_shutdown();
}

// 60 s of a 48 kHz stereo tone, converted to 44100 Hz in blocks of 1024 frames.
const std::vector<float>& tone48()
{
    static std::vector<float> samples = [] {
        std::vector<float> s(size_t(48000 * seconds) * 2);
        for (size_t i = 0; i < s.size() / 2; ++i)
            s[2 * i] = s[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / 48000));
        return s;
    }();
    return samples;
}

void BM_ResampleSoxr(benchmark::State& state)
{
    const auto& in = tone48();
    std::vector<float> out;
    out.reserve(4096);
    for (auto _ : state) {
        zerl::Resampler resampler(48000);
        for (size_t at = 0; at < in.size() / 2; at += 1024) {
            out.clear();
            resampler.process(&in[2 * at], int(std::min<size_t>(1024, in.size() / 2 - at)), out);
            benchmark::DoNotOptimize(out.data());
        }
        out.clear();
        resampler.flush(out);
    }
    state.counters["realtime"]
        = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ResampleLibsamplerateMedium(benchmark::State& state)
{
    const auto& in = tone48();
    std::vector<float> out(2 * 2048);
    for (auto _ : state) {
        int error = 0;
        SRC_STATE* converter = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
        SRC_DATA data {};
        data.src_ratio = 44100.0 / 48000.0;
        for (size_t at = 0; at < in.size() / 2; at += 1024) {
            data.data_in = &in[2 * at];
            data.input_frames = long(std::min<size_t>(1024, in.size() / 2 - at));
            data.end_of_input = at + 1024 >= in.size() / 2;
            while (data.input_frames > 0) {
                data.data_out = out.data();
                data.output_frames = 2048;
                src_process(converter, &data);
                benchmark::DoNotOptimize(out.data());
                data.data_in += 2 * data.input_frames_used;
                data.input_frames -= data.input_frames_used;
            }
        }
        src_delete(converter);
    }
    state.counters["realtime"]
        = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// Tagged (1) and untagged (0): the difference is the scan.
BENCHMARK(BM_ZerlOpenVbrMp3)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleSoxr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleLibsamplerateMedium)->Unit(benchmark::kMillisecond);
// Ours and the peer by turns, so that a busy machine weighs on both alike.
BENCHMARK(BM_Mpg123Soxr)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZerlPlayMp3)->Args({ 44100, 0 })->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZerlPlayMp3)->Args({ 44100, 1 })->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpg123Soxr)->Arg(48000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZerlPlayMp3)->Args({ 48000, 0 })->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    zerl_shutdown();
    benchmark::Shutdown();
    // The table: each of ours beside its peer, which is also its limit (the host cannot
    // decode faster than its decoder and converter do alone). Best of the repetitions.
    struct Row {
        const char* measure;
        const char* ours;
        const char* peer;
        double goal;
    } rows[] = {
        { "MP3 44.1 kHz, x real time", "zerl 44100", "peer 44100", 0.9 },
        { "MP3 44.1 kHz, two effects", "zerl 44100 effects", "peer 44100", 0.8 },
        { "MP3 48 kHz, resampled", "zerl 48000", "peer 48000", 0.0 },
    };
    std::printf(
        "%-28s %10s %10s %10s %7s %6s\n", "measure", "ours", "peer", "limit", "ratio", "goal");
    for (const auto& row : rows) {
        if (rates.count(row.ours) == 0 || rates.count(row.peer) == 0)
            continue;
        const double ours = rates[row.ours], peer = rates[row.peer];
        std::printf("%-28s %10.0f %10.0f %10.0f %7.2f %6s\n", row.measure, ours, peer, peer,
            ours / peer, row.goal > 0 ? (ours / peer >= row.goal ? "met" : "missed") : "");
    }
    return 0;
}
