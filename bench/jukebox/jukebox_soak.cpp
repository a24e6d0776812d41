// jukebox_soak [CHANGES]: drives the jukebox on the headless platform with the real host
// (silent output, as fast as it decodes) through CHANGES song changes (default 10000):
// random codes, 0000, 9999, paging, damaged covers, song files removed and added again.
// Reports song changes per second and the resident memory at start and end; fails on a
// stall (songs queued and none started for a second), on a growth of more than 10 MB or
// by crashing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "OrvexJukebox.h"
#include "headless/inspect.h"
#include "queue.h"
#include "startup.h"
#include "strip.h"
#include "window.h"

namespace fs = std::filesystem;
namespace headless = orvex::headless;
using Clock = std::chrono::steady_clock;

namespace {

// Both numbers have to stay below 100, since a code has two digits for each.
constexpr int AlbumCount = 12;
constexpr int SongsPerAlbum = 8;

// The second field of statm is the resident size in pages; with pages of 4096 bytes, 25,600 of
// them are 100 MB.
double ResidentMb()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void Pump()
{
    headless::pump();
}

void Type(const std::string& keys)
{
    headless::type(keys);
}

// The leading number is the album's half of a code: album 3 gives "03 - Soak - Album 3".
std::string Folder(int album)
{
    char name[32];
    std::snprintf(name, sizeof name, "%02d - Soak - Album %d", album, album);
    return name;
}

std::string SongFile(int track)
{
    char name[32];
    std::snprintf(name, sizeof name, "%02d - Song %d.mp3", track, track);
    return name;
}

// Album 3, track 7 gives "0307"; track 0 gives "0300", a number that no song file here carries.
std::string Code(int album, int track)
{
    char code[8];
    std::snprintf(code, sizeof code, "%02d%02d", album, track);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t changes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const fs::path drive = fs::temp_directory_path() / ("orvex-soak-" + std::to_string(getpid()));
    const fs::path music = drive / "Music";
    const fs::path song = drive / "song.mp3";
    fs::create_directories(music);
    std::string make = "sox -n -r 44100 -c 2 -b 16 -t wav - synth 0.1 sine 440 gain -6 2>/dev/null"
                       " | lame --quiet -b 128 - '"
        + song.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "jukebox_soak: sox and lame could not make a song\n");
        return 1;
    }
    std::string picture
        = "convert -size 200x150 gradient:red-blue '" + (drive / "good.jpg").string() + "'";
    if (std::system(picture.c_str()) != 0) {
        std::fprintf(stderr, "jukebox_soak: convert could not make a cover\n");
        return 1;
    }
    for (int a = 1; a <= AlbumCount; ++a) {
        fs::path folder = music / Folder(a);
        fs::create_directories(folder);
        // All 96 song files are links to one MP3, so removing and restoring them costs next to
        // nothing and the data stays in song.mp3. Links need one file system, which is why the
        // song lies under the same drive folder.
        for (int t = 1; t <= SongsPerAlbum; ++t)
            fs::create_hard_link(song, folder / SongFile(t));
        // Albums 3, 6, 9 and 12 start with a cover that is no picture.
        if (a % 3 == 0)
            std::ofstream(folder / "cover.jpg") << "damaged";
        else
            fs::copy_file(drive / "good.jpg", folder / "cover.jpg");
    }
    // The environment is set up before the platform is activated and the jukebox started.
    setenv("ORVEX_DRIVE_C", drive.c_str(), 1);
    setenv("ZERL_OUTPUT", "null", 1);
    setenv("ZERL_OUTPUT_FAST", "1", 1);
    if (chdir(ORVEX_BUILD_DIR) != 0 || !headless::activate()) {
        std::fprintf(stderr, "jukebox_soak: no headless platform\n");
        return 1;
    }
    headless::set_real_sleep(false);
    if (!StartJukebox()) {
        std::fprintf(stderr, "jukebox_soak: the jukebox did not start\n");
        return 1;
    }
    Pump();

    // A fixed seed repeats the sequence of draws, though the timing of the songs still decides
    // what state each action meets.
    std::mt19937 random(20261222);
    auto pick
        = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Changes are counted from here, so songs started before this point do not count.
    const uint64_t first = SongsStarted();
    uint64_t seen = first;
    Clock::time_point began = Clock::now(), last_start = began;
    Clock::duration longest {};
    // Zero means not measured yet; watch fills it in once.
    double rss_start = 0;
    int damaged = 0;
    std::vector<fs::path> removed;
    bool failed = false;
    // Watches the songs change; false on a stall.
    auto watch = [&] {
        Clock::time_point now = Clock::now();
        uint64_t started = SongsStarted();
        NowPlaying playing = PlayingNow();
        // A new song restarts the clock. So does an idle jukebox with an empty queue, because
        // having nothing to play is no stall. What remains is a count that stands still while a
        // song plays or waits, and that may last one second.
        if (started != seen) {
            longest = std::max(longest, now - last_start);
            seen = started;
            last_start = now;
        } else if (!playing.playing && playing.queued == 0) {
            last_start = now;
        } else if (now - last_start > std::chrono::seconds(1)) {
            std::fprintf(stderr, "jukebox_soak: stall after %llu changes: %d queued, %s, \"%s\"\n",
                static_cast<unsigned long long>(started - first), playing.queued,
                playing.playing ? "playing" : "not playing", playing.song.c_str());
            return false;
        }
        // The baseline waits for a tenth of the changes, at most 200, so that warming up does not
        // count as growth: 200 for the default 10000, 50 for 500.
        if (rss_start == 0 && started - first >= std::min<uint64_t>(changes / 10, 200))
            rss_start = ResidentMb();
        return true;
    };
    while (!failed && SongsStarted() - first < changes) {
        // A few keys and changes to the library, then the queue plays on by itself.
        for (int n = pick(1, 6); n > 0 && !failed; --n) {
            // The limits below are percentages: 45 in 100 type a song's code, 7 a code ending in
            // 00, 2 type 0000, 3 type 9999, 13 type S or A, 5 a digit and R, 7 change a cover, 9
            // remove a song file and 9 put one back.
            int action = pick(0, 99);
            if (action < 45) {
                // The track can be one beyond the last, so about one code in nine names a song
                // that was never there.
                Type(Code(pick(1, AlbumCount), pick(1, SongsPerAlbum + 1)));
            } else if (action < 52) {
                Type(Code(pick(1, AlbumCount), 0));
            } else if (action < 54) {
                Type("0000");
            } else if (action < 57) {
                Type("9999");
            } else if (action < 70) {
                Type(pick(0, 1) ? "S" : "A");
            } else if (action < 75) {
                Type(std::to_string(pick(0, 9)) + "R");
            } else if (action < 82) {
                // A cover damaged anew, or mended.
                fs::path cover = music / Folder(pick(1, AlbumCount)) / "cover.jpg";
                // Removed first because copy_file fails when the target exists. The running number
                // makes each damaged cover differ from the one before.
                fs::remove(cover);
                if (pick(0, 1))
                    std::ofstream(cover) << "damaged " << ++damaged;
                else
                    fs::copy_file(drive / "good.jpg", cover);
                InvalidateRect(HWindow, nullptr, FALSE);
            } else if (action < 91) {
                fs::path file
                    = music / Folder(pick(1, AlbumCount)) / SongFile(pick(1, SongsPerAlbum));
                // The file may be gone already. Recording only real removals keeps the list free
                // of duplicates, so create_hard_link never meets an existing file when one is put
                // back.
                if (fs::exists(file)) {
                    fs::remove(file);
                    removed.push_back(file);
                }
            } else if (!removed.empty()) {
                // The file removed last comes back first.
                fs::create_hard_link(song, removed.back());
                removed.pop_back();
            }
            // Checked after every action, so a stall also ends this inner loop.
            failed = !watch();
        }
        headless::clear_records();
        // Three rounds in four wait until nothing plays or is queued; the fourth goes straight on
        // to new keys while songs are still running. Reaching the wanted count or a stall ends the
        // wait early.
        for (int quiet = pick(0, 3) ? 1 : 0;
             quiet && !failed && SongsStarted() - first < changes;) {
            // A short sleep between polls, so that waiting does not take a whole processor.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            Pump();
            failed = !watch();
            NowPlaying playing = PlayingNow();
            quiet = playing.playing || playing.queued > 0;
        }
    }
    double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    double rss_end = ResidentMb();
    uint64_t done = SongsStarted() - first;
    std::printf("song changes: %llu in %.1f s, %.0f a second\n",
        static_cast<unsigned long long>(done), seconds, double(done) / seconds);
    std::printf("resident memory: %.1f MB at start, %.1f MB at the end\n", rss_start, rss_end);
    std::printf("longest time between two song starts: %.0f ms\n",
        std::chrono::duration<double, std::milli>(longest).count());
    // Growth is judged only when there was no stall, and against the baseline taken by watch, not
    // the size at program start.
    if (!failed && rss_end - rss_start > 10.0) {
        std::fprintf(
            stderr, "jukebox_soak: resident memory grew by %.1f MB\n", rss_end - rss_start);
        failed = true;
    }
    // The queue is stopped before the host is shut down, and the files go last, when nothing plays
    // from them any more.
    StopQueue();
    zerl_shutdown();
    fs::remove_all(drive);
    return failed ? 1 : 0;
}
