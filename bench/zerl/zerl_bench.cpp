// MP3 playback through the host library (decode, resample to 44100 Hz, mix, hand to a
// fast null output) against libmpg123 decoding the same file directly, and the host's
// rate converter (libsoxr) against libsamplerate's SINC_MEDIUM, which it replaced, on
// the same 20 s of 48 kHz stereo. The counter "realtime" is seconds of sound per second
// of work.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <samplerate.h>
#include <unistd.h>

#include <cmath>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "stages.h"
#include "zerl.h"

namespace fs = std::filesystem;

namespace {

constexpr double seconds = 20.0;

// Where the bench's files live; removed when the program ends.
struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("zerl-bench-" + std::to_string(getpid()));
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
};

// A 20-second stereo MP3 at `rate`, made once by sox and lame.
const std::string& mp3_at(int rate)
{
    static ScratchDir scratch;
    static std::map<int, std::string> made;
    auto& path = made[rate];
    if (path.empty()) {
        const fs::path& dir = scratch.path;
        std::string wav = (dir / ("in" + std::to_string(rate) + ".wav")).string();
        path = (dir / ("in" + std::to_string(rate) + ".mp3")).string();
        std::string command = "sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + wav
            + " synth 20 sine 440 sine 660 vol 0.5 && lame --quiet -b 192 " + wav + " " + path;
        if (std::system(command.c_str()) != 0)
            path.clear();
    }
    return path;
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

void BM_ZerlPlayMp3(benchmark::State& state)
{
    const std::string& path = mp3_at(int(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("sox and lame are needed");
        return;
    }
    setenv("ZERL_OUTPUT", "null", 1);
    setenv("ZERL_OUTPUT_FAST", "1", 1);
    zerl_init(nullptr);
    for (auto _ : state) {
        PZSOURCE source = zerl_source_create_from_file(path.c_str(), 0);
        finished = false;
        zerl_source_play(source, 0);
        zerl_source_set_finish_callback(source, on_finish);
        std::unique_lock held(lock);
        finished_cv.wait(held, [] { return finished; });
        held.unlock();
        zerl_source_destroy(source);
    }
    state.counters["realtime"]
        = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Mpg123Direct(benchmark::State& state)
{
    const std::string& path = mp3_at(int(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("sox and lame are needed");
        return;
    }
    mpg123_init();
    std::vector<unsigned char> buffer(16384);
    for (auto _ : state) {
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        mpg123_param(
            handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
        mpg123_open(handle, path.c_str());
        size_t bytes = 0;
        int result;
        do {
            result = mpg123_read(handle, buffer.data(), buffer.size(), &bytes);
            benchmark::DoNotOptimize(buffer.data());
        } while (result == MPG123_OK || result == MPG123_NEW_FORMAT);
        mpg123_close(handle);
        mpg123_delete(handle);
    }
    state.counters["realtime"]
        = benchmark::Counter(seconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// 20 s of a 48 kHz stereo tone, converted to 44100 Hz in blocks of 1024 frames.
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

BENCHMARK(BM_ResampleSoxr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleLibsamplerateMedium)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZerlPlayMp3)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mpg123Direct)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    zerl_shutdown();
    benchmark::Shutdown();
    return 0;
}
