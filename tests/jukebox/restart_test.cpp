// Paid songs and credits across a restart: the jukebox given back its state file resumes
// the song near where it stopped, with its queue and credits; the program killed at any
// moment leaves a state file a restart takes whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "driving.h"
#include "owner.h"
#include "state_file.h"

namespace fs = std::filesystem;
using namespace jukebox_test;

#ifndef ORVEX_RESTART_ROUNDS
#define ORVEX_RESTART_ROUNDS 200
#endif

namespace {

const char* const Album = "01 - Tone - Restart";

std::string SongPath(int track)
{
    return "C:\\MUSIC\\" + std::string(Album) + "\\0" + std::to_string(track) + " - Tone.mp3";
}

class Restart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_ = fs::temp_directory_path() / ("orvex-restart-" + std::to_string(getpid()));
        fs::remove_all(drive_);
        const fs::path folder = drive_ / "Music" / Album;
        fs::create_directories(folder);
        const fs::path first = folder / "01 - Tone.mp3";
        Shell("sox -n -r 44100 -c 2 -b 16 -t wav - synth 4 sine 440 gain -6 2>/dev/null | lame "
              "--quiet -b 128 - '"
            + first.string() + "'");
        for (int t = 2; t <= 6; ++t)
            fs::copy_file(first, folder / ("0" + std::to_string(t) + " - Tone.mp3"));
        fs::create_directories(drive_ / "config" / "orvex");
        std::ofstream(drive_ / "config" / "orvex" / "orvex.conf") << "credits = 1\ncoin_key = C\n";
    }
    static void TearDownTestSuite() { fs::remove_all(drive_); }

    static fs::path StateFile() { return drive_ / "state" / "orvex" / "state"; }

    static SavedState Sample()
    {
        SavedState state;
        state.credits = 5;
        state.playing = true;
        state.current = { "0102", SongPath(2) };
        state.position_ms = 2500;
        for (int t = 3; t <= 6; ++t)
            state.queue.push_back({ "010" + std::to_string(t), SongPath(t) });
        return state;
    }

    static fs::path drive_;
};
fs::path Restart::drive_;

TEST_F(Restart, TheSongResumesWhereItStoppedWithItsQueueAndTheCredits)
{
    ASSERT_TRUE(SaveState(StateFile(), Sample()));
    StartOn(drive_, "null");
    Settle();
    EXPECT_EQ(Credits, 5);
    const NowPlaying now = PlayingNow();
    ASSERT_TRUE(now.playing);
    EXPECT_EQ(CurrentTrack, SongPath(2));
    int32_t position = 0;
    zerl_source_get_time(now.source, &position, nullptr);
    EXPECT_GE(position, 1500);
    EXPECT_LE(position, 2700) << "resumed within a second of where it stopped";
    ASSERT_EQ(Playlist->Count(), 4);
    EXPECT_EQ((*Playlist)[0], "0103");
    // A coin and a code: written at once.
    Type("C0101");
    EXPECT_EQ(LoadState(StateFile()).credits, 5);
    EXPECT_EQ(LoadState(StateFile()).queue.back().code, "0101");
    StopOn(drive_ / "none");
}

// The program (on the headless platform) killed at random moments, 200 times, each run
// giving back what the last left: the file is always whole, no credit and no paid song is
// ever lost or made up, and the queue only moves on.
TEST_F(Restart, KilledAtAnyMomentItComesBackAsItWas)
{
    ASSERT_TRUE(SaveState(StateFile(), Sample()));
    std::mt19937 random(2026);
    SavedState last = Sample();
    // Made before any fork: the child only changes folder and starts the program.
    std::vector<std::string> settings = { "ORVEX_DRIVE_C=" + drive_.string(),
        "HOME=" + drive_.string(), "XDG_CONFIG_HOME=" + (drive_ / "config").string(),
        "XDG_CACHE_HOME=" + (drive_ / "cache").string(),
        "XDG_STATE_HOME=" + (drive_ / "state").string(), "ORVEX_PLATFORM=headless",
        "ZERL_OUTPUT=null", "ZERL_OUTPUT_FAST=1", "PATH=/usr/bin:/bin" };
    std::vector<char*> environment;
    for (std::string& setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int moved = 0; // rounds after which the queue had moved on
    for (int round = 0; round < ORVEX_RESTART_ROUNDS; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(ORVEX_BUILD_DIR) != 0)
                _exit(2);
            dup2(null, 2);
            char name[] = "OrvexJukebox";
            char* arguments[] = { name, nullptr };
            execve("./OrvexJukebox", arguments, environment.data());
            _exit(3);
        }
        // Every other round from the first write on, however slow a loaded machine starts
        // the program; the others at any moment of its start-up.
        if (round % 2 == 1) {
            const auto written = fs::last_write_time(StateFile());
            for (int i = 0; i < 1000 && fs::last_write_time(StateFile()) == written; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_FALSE(fs::exists(StateFile().string() + ".bad")) << "round " << round;
        SavedState now = LoadState(StateFile());
        EXPECT_EQ(now.credits, 5) << "round " << round;
        // What was left to play is what was left before, less the songs played since.
        std::vector<SavedEntry> before = last.queue, after = now.queue;
        if (last.playing)
            before.insert(before.begin(), last.current);
        if (now.playing)
            after.insert(after.begin(), now.current);
        ASSERT_LE(after.size(), before.size()) << "round " << round;
        EXPECT_TRUE(std::equal(after.begin(), after.end(), before.end() - after.size()))
            << "round " << round;
        if (now.playing && last.playing && now.current == last.current) {
            EXPECT_GE(now.position_ms + 500, last.position_ms) << "round " << round;
        }
        moved += now != last;
        if (!now.playing && now.queue.empty()) {
            now = Sample(); // all played: paid for again
            ASSERT_TRUE(SaveState(StateFile(), now));
        }
        last = now;
    }
    close(null);
    // Most runs got as far as playing: the rounds tested something.
    EXPECT_GE(moved, ORVEX_RESTART_ROUNDS / 2);
}

} // namespace
