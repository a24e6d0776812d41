// The jukebox with an owner's orvex.conf, on the headless platform with the real host
// writing what is heard to a WAV file in real time: credits, the volume keys, even
// loudness, background music, the play log, no repeats in 0000 and the fuller strip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "OrvexJukebox.h"
#include "driving.h"
#include "heard.h"
#include "owner.h"
#include "queue.h"
#include "startup.h"
#include "strip.h"
#include "window.h"

namespace fs = std::filesystem;
namespace headless = orvex::headless;
using namespace jukebox_test;

namespace {

// Album 1 is loud, album 2 twelve dB quieter: even loudness must bring them together.
struct TestAlbum {
    const char* folder;
    const char* gain; // sox's gain of the 440 Hz tone
};
const TestAlbum Albums[] = {
    { "01 - Loud Band - Loud Record", "-4" },
    { "02 - Quiet Band - Quiet Record", "-16" },
};
constexpr int SongsPerAlbum = 3;

size_t FramesWritten(const fs::path& wav)
{
    return ReadWav(wav).size() / 2;
}

// Pumps messages, with the one-second tick due, until `done` or the time runs out.
template <typename Done> bool RunUntil(Done done, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Pump();
    }
    return true;
}

void Wait(double seconds)
{
    RunUntil([] { return false; }, seconds);
}

// Nothing plays and nothing waits, read under the queue's lock: between two songs the
// host's thread passes a moment where no song plays and the next has left the queue.
bool AllPlayed()
{
    const NowPlaying now = PlayingNow();
    return !now.playing && now.queued == 0;
}

// The songs the cache file holds a measurement for.
size_t MeasuredSongs(const fs::path& cache)
{
    std::ifstream in(cache);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// The last text the preview panel drew; with `blank`, an empty panel counts too.
std::string PanelShowed(bool blank = false)
{
    std::string shown;
    for (const auto& t : headless::texts())
        if (t.x == 30 && t.y == 10 && (blank || !t.text.empty()))
            shown = t.text;
    return shown;
}

class Owned : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_ = fs::temp_directory_path() / ("orvex-owner-" + std::to_string(getpid()));
        fs::remove_all(drive_);
        for (const TestAlbum& album : Albums) {
            fs::path folder = drive_ / "Music" / album.folder;
            fs::create_directories(folder);
            fs::path song = folder / "01 - Tone.mp3";
            Shell(std::string("sox -n -r 44100 -c 2 -b 16 -t wav - synth 1.5 sine 440 gain ")
                + album.gain + " 2>/dev/null | lame --quiet -b 192 - '" + song.string() + "'");
            for (int t = 2; t <= SongsPerAlbum; ++t)
                fs::copy_file(song, folder / ("0" + std::to_string(t) + " - Tone.mp3"));
        }
        fs::create_directories(drive_ / "config" / "orvex");
        log_ = drive_ / "play.log";
        std::ofstream(drive_ / "config" / "orvex" / "orvex.conf") << "# an owner's cabinet\n"
                                                                     "loudness = on\n"
                                                                     "volume = -6\n"
                                                                     "credits = 2\n"
                                                                     "coin_key = C\n"
                                                                     "stop_code = off\n"
                                                                     "random_no_repeat = 4\n"
                                                                     "strip_detail = on\n"
                                                                     "attract_after = 2\n"
                                                                     "attract_level = -12\n"
                                                                     "play_log = "
                                                                  << log_.string() << "\n";
        wav_ = drive_ / "heard.wav";
        StartOn(drive_, "wav:" + wav_.string());
        // The levels heard are those of measured songs: the start-up measuring runs at the
        // lowest priority, which a loaded machine may leave waiting for seconds.
        Owner.attract_after = 0;
        const fs::path cache = drive_ / "cache" / "orvex" / "loudness.tsv";
        ASSERT_TRUE(RunUntil(
            [&] { return MeasuredSongs(cache) >= std::size(Albums) * SongsPerAlbum; }, 120));
    }

    static void TearDownTestSuite() { StopOn(drive_); }

    void SetUp() override
    {
        // Background music only where a test asks for it.
        Owner.attract_after = 0;
        Owner.stop_code = Allowed::Everyone;
        Type("R9999");
        Owner.stop_code = Allowed::Nobody;
        Display.clear();
        Credits = 0;
        Pump();
        headless::clear_records();
    }

    void Coins(int n)
    {
        for (int i = 0; i < n; ++i)
            Type("C");
    }

    static fs::path drive_, log_, wav_;
};
fs::path Owned::drive_, Owned::log_, Owned::wav_;

TEST_F(Owned, SelectionsCostCreditsTheCoinKeyAdds)
{
    EXPECT_EQ(Volume, -6.0);
    Type("0101");
    EXPECT_EQ(PanelShowed(), " CR ");
    EXPECT_FALSE(Playing);
    EXPECT_EQ(Playlist->Count(), 0);
    Coins(1);
    EXPECT_EQ(Credits, 2);
    Type("0100"); // three songs for two credits
    EXPECT_EQ(PanelShowed(), " CR ");
    EXPECT_EQ(Playlist->Count(), 0);
    Type("0101");
    EXPECT_TRUE(Playing);
    EXPECT_EQ(Credits, 1);
    Coins(1);
    Type("0200");
    EXPECT_EQ(Credits, 0);
    EXPECT_EQ(Playlist->Count(), 3);
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    EXPECT_TRUE(DrewText("Credits 0", 52, 176));
    // 0000 costs the hundred songs it queues.
    Coins(10);
    Type("0000");
    EXPECT_EQ(PanelShowed(), " CR ");
    EXPECT_EQ(Playlist->Count(), 3);
    // The stop code is off: 9999 is no album here, and the queue stays.
    Type("9999");
    EXPECT_EQ(PanelShowed(), " ER ");
    EXPECT_TRUE(Playing);
    EXPECT_EQ(Playlist->Count(), 3);
    Owner.random_code = false;
    Type("0000");
    Owner.random_code = true;
    EXPECT_EQ(PanelShowed(), " ER ");
    EXPECT_EQ(Credits, 20);
}

TEST_F(Owned, ZeroZeroZeroZeroAvoidsTheLastSongs)
{
    Coins(50);
    Type("0000");
    ASSERT_EQ(Playlist->Count(), 99);
    // With six songs and the last four kept out, any five in a row differ.
    std::vector<std::string> picks;
    for (const std::string& entry : *Playlist)
        picks.push_back(entry);
    for (size_t i = 0; i + 5 <= picks.size(); ++i) {
        std::set<std::string> window(picks.begin() + i, picks.begin() + i + 5);
        ASSERT_EQ(window.size(), 5u) << "at " << i;
    }
}

TEST_F(Owned, VolumeKeysStepTheMixAndThePanelShowsTheLevel)
{
    Press(VK_MULTIPLY);
    EXPECT_EQ(Volume, -4.0);
    EXPECT_EQ(PanelShowed(), "-4");
    for (int i = 0; i < 30; ++i)
        Press(VK_DIVIDE);
    EXPECT_EQ(Volume, -40.0);
    EXPECT_EQ(PanelShowed(), "-40");
    for (int i = 0; i < 30; ++i)
        Press(VK_MULTIPLY);
    EXPECT_EQ(Volume, 0.0);
    EXPECT_EQ(PanelShowed(), "0");
    // A second later the panel is empty again; a digit typed meanwhile shows at once.
    Press(VK_DIVIDE);
    headless::clear_records();
    Wait(1.2);
    EXPECT_EQ(PanelShowed(true), "");
    Press(VK_DIVIDE);
    Type("0");
    EXPECT_EQ(PanelShowed(), "0");
    for (int i = 0; i < 8; ++i) // back to the -6 dB the settings ask for
        Press(VK_MULTIPLY);
    Press(VK_DIVIDE);
    Press(VK_DIVIDE);
    Press(VK_DIVIDE);
    ASSERT_EQ(Volume, -6.0);
}

// Songs 12 dB apart play within 1 dB of each other, at the target level less the volume;
// the strip shows artist and title, the time left and the songs waiting; the log has a
// line for each.
TEST_F(Owned, SongsPlayAtOneLoudnessAndAreShownAndLogged)
{
    Coins(1);
    // Before the code: the output runs on while the next is typed, the more so when loaded.
    const size_t first_start = FramesWritten(wav_);
    Type("0101");
    ASSERT_TRUE(Playing);
    Type("0201");
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    EXPECT_TRUE(DrewText("Loud Band - Tone", 52, 196));
    bool second_line = false;
    for (const auto& t : headless::texts())
        if (t.x == 52 && t.y == 216)
            second_line
                = second_line || std::regex_match(t.text, std::regex("0:0[12] left   1 waiting"));
    EXPECT_TRUE(second_line);
    // Both played: between them, on a loaded machine, nothing may play for a moment.
    ASSERT_TRUE(RunUntil(AllPlayed, 20));
    const std::vector<float> heard = ReadWav(wav_);
    const size_t song = 66150; // 1.5 s
    ASSERT_GE(heard.size() / 2, first_start + 2 * song - 4096);
    const double loud = LevelDb(heard, first_start + 4410, first_start + song - 4410);
    const double quiet = LevelDb(heard, first_start + song + 4410, first_start + 2 * song - 4410);
    EXPECT_NEAR(loud, quiet, 1.0);
    // -18 LUFS counts both channels: a 440 Hz tone at -20.3 dB in each; -6 dB of volume.
    EXPECT_NEAR(loud, -26.3, 1.0);
    // No silence between the two: the quiet one followed at once.
    EXPECT_GT(LevelDb(heard, first_start + song - 2048, first_start + song + 2048), -40.0);

    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 2u);
    const std::regex row(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t0(1|2)01\t(Loud|Quiet) Band\t(Loud|Quiet) Record\tTone\t[12]\tended\tpaid)");
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], row)) << lines[lines.size() - 2];
    EXPECT_TRUE(std::regex_match(lines.back(), row)) << lines.back();
    EXPECT_NE(lines.back().find("\t0201\tQuiet Band\tQuiet Record\tTone\t"), std::string::npos);
}

// The loud album's songs change after the start-up measuring, so they wait unmeasured
// (13 dB over the target at their own level); queued behind another, each is measured
// while the song before it plays, however far down the queue: the third plays at the
// first one's level.
TEST_F(Owned, EachSongIsMeasuredBeforeItsTurn)
{
    ASSERT_TRUE(
        RunUntil([] { return fs::exists(drive_ / "cache" / "orvex" / "loudness.tsv"); }, 5));
    for (int t = 1; t <= SongsPerAlbum; ++t)
        fs::last_write_time(
            drive_ / "Music" / Albums[0].folder / ("0" + std::to_string(t) + " - Tone.mp3"),
            fs::file_time_type::clock::now());
    Coins(2);
    const size_t first_start = FramesWritten(wav_);
    Type("0201");
    ASSERT_TRUE(Playing);
    Type("01010102");
    ASSERT_EQ(Playlist->Count(), 2);
    ASSERT_TRUE(RunUntil(AllPlayed, 20));
    const std::vector<float> heard = ReadWav(wav_);
    const size_t song = 66150; // 1.5 s
    ASSERT_GE(heard.size() / 2, first_start + 3 * song - 4096);
    const double first = LevelDb(heard, first_start + 4410, first_start + song - 4410);
    const double third
        = LevelDb(heard, first_start + 2 * song + 4410, first_start + 3 * song - 4410);
    EXPECT_NEAR(third, first, 1.0);
}

// After two quiet seconds background music plays 12 dB down, marked in the strip; a
// customer's code fades it out within half a second and plays the customer's song.
TEST_F(Owned, BackgroundMusicAfterTheQuietGivesWayToACode)
{
    Owner.attract_after = 2;
    ASSERT_TRUE(RunUntil([] { return Attract && PlayingNow().playing; }, 20));
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    bool marked = false;
    for (const auto& t : headless::texts())
        marked = marked || (t.x == 52 && t.y == 196 && t.text.rfind("~ ", 0) == 0);
    EXPECT_TRUE(marked);
    Wait(0.7);
    Coins(1);
    const size_t at_code = FramesWritten(wav_);
    Type("0101");
    EXPECT_FALSE(Attract);
    ASSERT_TRUE(Playing);
    EXPECT_EQ(SongPlaying, "Tone");
    ASSERT_TRUE(RunUntil(AllPlayed, 20));
    const std::vector<float> heard = ReadWav(wav_);
    const double background = LevelDb(heard, at_code - 11025, at_code);
    // The background song is gone half a second after the code (the output may run a
    // few blocks ahead): the customer's song alone, at its level.
    const double alone = LevelDb(heard, at_code + 22050 + 8192, at_code + 66150 - 4410);
    EXPECT_NEAR(alone, -26.3, 1.0);
    EXPECT_NEAR(background, alone - 12.0, 1.5);
    std::ifstream in(log_);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Background music is marked as such in the log.
    EXPECT_NE(text.find("\tstopped\tbackground\n"), std::string::npos);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
