// Key to first sample of the ten-minute module through the whole host, as the jukebox
// plays a song: zerl_source_create_from_file, zerl_source_play, then until the output has
// taken its first block (the null output at the pace of playing). A first play gets a
// file no earlier open had; a second play of the same file finds its length known. The
// limit is 100 ms; no peer does the same work (bench_z200 pairs the plug-in with DUMB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_row.h"
#include "ten_minutes.h"
#include "zerl.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder()
{
    static const fs::path made = [] {
        fs::path path = fs::temp_directory_path() / ("orvex-z200-host-" + std::to_string(getpid()));
        fs::create_directories(path);
        return path;
    }();
    return made;
}

// The module with its title numbered `n`, as a file.
std::string module_file(uint64_t n)
{
    std::vector<uint8_t> bytes = ten_minute_module();
    for (size_t i = 0; i < 8; ++i)
        bytes[it_title_at + i] = uint8_t('a' + (n >> (4 * i)) % 16);
    std::string path = (folder() / ("song" + std::to_string(n) + ".it")).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

void play_until_heard(benchmark::State& state, const std::string& path)
{
    PZSOURCE source = zerl_source_create_from_file(path.c_str(), 0);
    if (source == nullptr) {
        state.SkipWithError(zerl_last_error());
        return;
    }
    zerl_source_play(source, 0);
    int32_t position = 0;
    while (zerl_source_get_time(source, &position, nullptr) == 1 && position <= 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    state.PauseTiming();
    zerl_source_destroy(source);
    state.ResumeTiming();
}

void first_play(benchmark::State& state)
{
    uint64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string path = module_file(n++);
        state.ResumeTiming();
        play_until_heard(state, path);
    }
}

void played_before(benchmark::State& state)
{
    const std::string path = module_file(1u << 30);
    for (auto _ : state)
        play_until_heard(state, path);
}

BENCHMARK(first_play)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(played_before)->Unit(benchmark::kMillisecond)->UseRealTime();

class RowReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred) {
                std::string name = run.benchmark_name();
                ms_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
            }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        bench::row("z200 key to first sample through the host, ten-minutes.it (ms)",
            ms_["first_play"], 0, 100, true);
        bench::row("z200 key to first sample through the host, played before (ms)",
            ms_["played_before"], 0, 100, true);
    }

private:
    std::map<std::string, double> ms_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    setenv("ZERL_OUTPUT", "null", 1);
    if (zerl_init(ORVEX_ADDONS_DIR) == 0)
        return 1;
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    zerl_shutdown();
    fs::remove_all(folder());
    benchmark::Shutdown();
    return 0;
}
