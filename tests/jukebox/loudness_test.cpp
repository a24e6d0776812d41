/*
 * Checks loudness measuring from the single file up to the background scan, on pink noise encoded
 * to MP3 for each test. MeasureFile yields a loudness and a peak, GainFor turns these into a gain
 * in dB, and LoudnessMeter keeps the measurements in a file that LoudnessCache reads back. The
 * tests open that file with fresh objects, so what they find has come through the disk.
 */
#include "loudness.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

class LoudnessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test programs running at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("orvex-loudness-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "album");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Pink noise at `gain` dB, encoded by lame.
    std::string Song(const std::string& name, int gain, double seconds = 4)
    {
        const std::string path = (dir_ / "album" / name).string();
        const std::string command = "sox -n -r 44100 -c 2 -b 16 -t wav - synth "
            + std::to_string(seconds) + " pinknoise gain " + std::to_string(gain)
            + " 2>/dev/null | lame --quiet -b 192 - '" + path + "'";
        // EXPECT, because ASSERT cannot be used in a function that returns a value. Calling Song
        // again with the same name overwrites the file.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }

    fs::path dir_;
};

TEST_F(LoudnessTest, SongsTwelveDecibelsApartComeOutAtOneLoudness)
{
    std::atomic<bool> cancel { false };
    const auto loud = MeasureFile(Song("loud.mp3", -6), cancel);
    const auto quiet = MeasureFile(Song("quiet.mp3", -18), cancel);
    ASSERT_TRUE(loud && quiet);
    EXPECT_NEAR(loud->lufs - quiet->lufs, 12.0, 0.5);
    // Gains are in dB, so adding one to the measured loudness gives the loudness as played.
    EXPECT_NEAR(loud->lufs + GainFor(*loud), quiet->lufs + GainFor(*quiet), 1.0);
    EXPECT_NEAR(quiet->lufs + GainFor(*quiet), TargetLufs, 0.01);
}

TEST_F(LoudnessTest, TruePeakStaysUnderTheCeilingAndSilenceIsLeftAlone)
{
    EXPECT_DOUBLE_EQ(GainFor({ -30.0, -4.0 }), 3.0); // +12 would push the peak to +8 dBTP
    // The target is -18: -10 needs -8, and lowering is not limited by the peak.
    EXPECT_DOUBLE_EQ(GainFor({ -10.0, -0.5 }), -8.0);
    // Silence measures as minus infinity; the plain difference to the target would be an infinite
    // gain.
    EXPECT_DOUBLE_EQ(GainFor({ -HUGE_VAL, -HUGE_VAL }), 0.0);
    // A quiet song is raised at most 12 dB, however far below the target it lies.
    EXPECT_DOUBLE_EQ(GainFor({ -60.0, -50.0 }), MaxGainDb);
    std::atomic<bool> cancel { false };
    // Cancel is false here, so the empty results come from the missing file and from the folder
    // themselves.
    EXPECT_FALSE(MeasureFile((dir_ / "missing.mp3").string(), cancel));
    EXPECT_FALSE(MeasureFile(dir_.string(), cancel));
}

TEST_F(LoudnessTest, MeasuredOnceAndKeptUntilTheFileChanges)
{
    // SetUp does not make this cache folder; the meter has to create it.
    const std::string cache_file = (dir_ / "cache" / "loudness.tsv").string();
    const std::string song = Song("song.mp3", -26);
    {
        LoudnessMeter meter(cache_file);
        std::atomic<bool> cancel { false };
        EXPECT_DOUBLE_EQ(meter.Gain(song, 5000), GainFor(*MeasureFile(song, cancel)));
    }
    ASSERT_TRUE(fs::exists(cache_file));
    {
        LoudnessCache cache(cache_file);
        ASSERT_TRUE(cache.Find(song));
        // A cached value comes back without decoding: a planted figure proves it.
        cache.Store(song, { -28.0, -30.0 });
    }
    {
        LoudnessMeter meter(cache_file);
        // -18 less the planted -28 is 10, below the 12 dB limit, and the peak only rises from -30
        // to -20.
        EXPECT_DOUBLE_EQ(meter.Gain(song, 0), 10.0);
    }
    // Five seconds instead of four makes the file longer at the same bit rate, so the change does
    // not hang on the clock alone.
    Song("song.mp3", -14, 5); // rewritten: size and time change
    LoudnessCache cache(cache_file);
    EXPECT_FALSE(cache.Find(song));
}

TEST_F(LoudnessTest, TheFolderIsMeasuredInTheBackground)
{
    const std::string cache_file = (dir_ / "loudness.tsv").string();
    const std::string a = Song("a.mp3", -20, 2), b = Song("b.mp3", -30, 2);
    LoudnessMeter meter(cache_file);
    // The songs lie in album, one level below the folder given, so the scan must descend. The loop
    // below waits at least a minute before giving up, and opens the cache anew each time to see
    // what has been written since.
    meter.MeasureFolder(dir_.string());
    // The lowest priority: a loaded machine may leave it waiting for long.
    for (int i = 0;
         i < 1200 && !(LoudnessCache(cache_file).Find(a) && LoudnessCache(cache_file).Find(b)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(LoudnessCache(cache_file).Find(a));
    EXPECT_TRUE(LoudnessCache(cache_file).Find(b));
}

} // namespace
