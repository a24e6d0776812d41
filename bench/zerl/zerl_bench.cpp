// MP3 playback through the host library (decode, resample to 44100 Hz, mix, hand to a
// fast null output) against libmpg123 decoding the same file directly. The counter
// "realtime" is seconds of sound per second of work.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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

} // namespace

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
