// A start-up's scan of 5,000 albums of 10 songs each: the names alone, as the described
// jukebox reads them (the albums, then each album's songs), against a second start-up
// with names = tags, whose tags come from the tag cache, the cache file read and the
// songs stamped on the way; the two also in turn, for a machine busy with other work.
// Also the first start-up with tags, which reads every song.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jukebase.h"
#include "library_scan.h"
#include "ratio_reporter.h"
#include "tag_cache.h"

namespace fs = std::filesystem;

namespace {

constexpr int Albums = 5000;
constexpr int SongsPerAlbum = 10;

struct Library {
    fs::path drive
        = fs::temp_directory_path() / ("orvex-library-bench-" + std::to_string(getpid()));
    std::string cache = (drive / "cache" / "tags.tsv").string();
    bool ready = false;

    Library()
    {
        const fs::path song = drive / "song.mp3";
        fs::create_directories(drive / "Music");
        const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + (drive / "tone.wav").string()
            + "' synth 0.1 sine 440 && lame --quiet --ta 'An Artist' --tl 'An Album' --tt 'A Song' "
              "--tn 1 '"
            + (drive / "tone.wav").string() + "' '" + song.string() + "'";
        if (std::system(command.c_str()) != 0)
            return;
        // Copied in long ago: no song is still being written.
        fs::last_write_time(song, fs::file_time_type::clock::now() - std::chrono::hours(1));
        // Hard links: 50,000 songs on disk in a second, each its own directory entry.
        for (int a = 1; a <= Albums; ++a) {
            const fs::path album = drive / "Music"
                / (std::to_string(a) + " - Artist " + std::to_string(a) + " - Album");
            fs::create_directories(album);
            for (int t = 1; t <= SongsPerAlbum; ++t)
                fs::create_hard_link(
                    song, album / ((t < 10 ? "0" : "") + std::to_string(t) + " - Song.mp3"));
        }
        setenv("ORVEX_DRIVE_C", drive.c_str(), 1);
        ready = true;
    }
    ~Library() { fs::remove_all(drive); }
};

Library& library()
{
    static Library made;
    return made;
}

// The first start-up with names = tags, which leaves the tag cache the next reads.
void KeepEveryTag()
{
    TagCache first(library().cache);
    ScanLibrary("C:\\MUSIC\\", &first, FileTimeNow());
    first.Save();
}

// What start-up has always done: the album folders, then each one's songs.
void names_alone(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    std::unique_ptr<StringList> albums, songs;
    for (auto _ : state) {
        ListDirectories(albums, "C:\\MUSIC\\", 0);
        int32_t total = 0;
        for (const std::string& album : *albums)
            total += ListDirectories(songs, "C:\\MUSIC\\" + album + "\\", 2);
        benchmark::DoNotOptimize(total);
    }
}

// The same albums read in one pass with names from the folder and file names.
void scan_names(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanLibrary("C:\\MUSIC\\", nullptr, FileTimeNow()));
}

// A second start-up with names = tags: the cache file read, every song stamped and
// answered from it, the names and orders made, nothing to write back.
void tags_from_cache(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    KeepEveryTag();
    for (auto _ : state) {
        TagCache cache(library().cache);
        benchmark::DoNotOptimize(ScanLibrary("C:\\MUSIC\\", &cache, FileTimeNow()));
        cache.Save();
    }
}

// The first start-up with names = tags: every song read through TagLib.
void tags_first_read(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    for (auto _ : state) {
        TagCache cache("");
        benchmark::DoNotOptimize(ScanLibrary("C:\\MUSIC\\", &cache, FileTimeNow()));
    }
}

// The two start-ups in turn, each iteration one of each, so that a machine busy with
// other work slows both alike: the median of the iterations' ratios, and the second
// start-up's own time.
void second_start_in_turn(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    KeepEveryTag();
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    double names_ms = 0;
    std::unique_ptr<StringList> albums, songs;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ListDirectories(albums, "C:\\MUSIC\\", 0);
        for (const std::string& album : *albums)
            ListDirectories(songs, "C:\\MUSIC\\" + album + "\\", 2);
        const auto t1 = Clock::now();
        TagCache cache(library().cache);
        benchmark::DoNotOptimize(ScanLibrary("C:\\MUSIC\\", &cache, FileTimeNow()));
        cache.Save();
        const auto t2 = Clock::now();
        const double names = std::chrono::duration<double>(t1 - t0).count();
        const double tags = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(tags);
        names_ms += names * 1000;
        ratios.push_back(tags / names);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["names_ms"] = names_ms / double(ratios.size());
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
}

BENCHMARK(names_alone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scan_names)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(tags_from_cache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(second_start_in_turn)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);
BENCHMARK(tags_first_read)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("names_alone", "the names alone", true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
