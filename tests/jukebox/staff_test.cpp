// A bar's cabinet on the headless platform with the real host writing what is heard to a
// WAV file: staff mode and its codes, fair play, the volume guard and the schedule by a
// fake clock, the bookkeeping with its page and report, and dead air.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "OrvexJukebox.h"
#include "code_width.h"
#include "driving.h"
#include "durable.h"
#include "heard.h"
#include "owner.h"
#include "queue.h"
#include "report.h"
#include "staff.h"
#include "state_file.h"

namespace fs = std::filesystem;
namespace headless = orvex::headless;
using namespace jukebox_test;

namespace {

constexpr UINT StaffKey = VK_F1 + 4; // F5
constexpr int Albums = 3;
constexpr int SongsPerAlbum = 3;
constexpr double SongSeconds = 8.0;

// 2026-12-25 21:00 UTC; the tests run in UTC.
std::time_t FakeNow = 1798232400;
std::time_t FakeClock()
{
    return FakeNow;
}

std::string PanelShowed()
{
    std::string shown;
    for (const auto& t : headless::texts())
        if (t.x == 30 && t.y == 10 && !t.text.empty())
            shown = t.text;
    return shown;
}

bool Drew(const std::string& text)
{
    for (const auto& t : headless::texts())
        if (t.text == text)
            return true;
    return false;
}

void Repaint()
{
    headless::clear_records();
    InvalidateRect(HWindow, nullptr, FALSE);
    InvalidateRect(PreviewPanel, nullptr, TRUE);
    Pump();
}

class Staffed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        SetOwnerClock(FakeClock);
        drive_ = fs::temp_directory_path() / ("orvex-staff-" + std::to_string(getpid()));
        fs::remove_all(drive_);
        for (int a = 1; a <= Albums; ++a) {
            fs::path folder = drive_ / "Music"
                / ("0" + std::to_string(a) + " - Band - Record " + std::to_string(a));
            fs::create_directories(folder);
            fs::path song = folder / "01 - Tone 1.mp3";
            Shell("sox -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(SongSeconds)
                + " sine 440 gain -6 2>/dev/null | lame --quiet -b 192 - '" + song.string() + "'");
            for (int t = 2; t <= SongsPerAlbum; ++t)
                fs::copy_file(song,
                    folder / ("0" + std::to_string(t) + " - Tone " + std::to_string(t) + ".mp3"));
        }
        // Album 4: one song of silence, for dead air.
        fs::create_directories(drive_ / "Music" / "04 - Quiet - Nothing");
        Shell(
            "sox -n -r 44100 -c 2 -b 16 -t wav - trim 0 11.5 2>/dev/null | lame --quiet -b 128 - '"
            + (drive_ / "Music" / "04 - Quiet - Nothing" / "01 - Silence.mp3").string() + "'");
        fs::create_directories(drive_ / "config" / "orvex");
        log_ = drive_ / "play.log";
        std::ofstream(drive_ / "config" / "orvex" / "orvex.conf")
            << "credits = 1\n"
               "coin_key = C\n"
               "staff_key = F5\n"
               "stop_code = staff\n"
               "volume_keys = staff\n"
               "no_duplicates = on\n"
               "max_waiting = 2\n"
               "volume = -10\n"
               "volume_min = -20\n"
               "volume_max = -6\n"
               "schedule = 23:00-02:00 volume -16\n"
               "schedule = 18:00-20:00 credits 2\n"
               "play_log = "
            << log_.string() << "\n";
        wav_ = drive_ / "heard.wav";
        StartOn(drive_, "wav:" + wav_.string());
    }

    static void TearDownTestSuite()
    {
        StopOn(drive_);
        SetOwnerClock(nullptr);
    }

    void SetUp() override
    {
        FakeNow = 1798232400;
        SetStaffMode(true);
        Type("R9999");
        SetStaffMode(false);
        Display.clear();
        Credits = FreeCredits = 0;
        headless::make_timers_due(); // the schedule at 21:00
        Pump();
        SetVolume(-10);
        headless::clear_records();
    }

    static fs::path drive_, log_, wav_;
};
fs::path Staffed::drive_, Staffed::log_, Staffed::wav_;

TEST_F(Staffed, StopCodeAndVolumeKeysAreStaffsAlone)
{
    EXPECT_EQ(Volume, -10.0);
    Type("C0101");
    ASSERT_TRUE(Playing);
    // A customer's 9999 is an ordinary code, of no album here; the volume keys do nothing.
    Type("9999");
    EXPECT_EQ(PanelShowed(), " ER ");
    EXPECT_TRUE(Playing);
    Press(VK_MULTIPLY);
    Press(VK_DIVIDE);
    EXPECT_EQ(Volume, -10.0);

    // The staff key: the panel and the strip say so.
    Press(StaffKey);
    ASSERT_TRUE(StaffMode());
    ASSERT_TRUE(PumpUntil([] { return Display.empty(); }, 5)); // the mark's 800 ms
    Repaint();
    EXPECT_EQ(PanelShowed(), StaffMark);
    EXPECT_TRUE(Drew("STAFF MODE"));
    // The keys keep within volume_min and volume_max.
    for (int i = 0; i < 5; ++i)
        Press(VK_MULTIPLY);
    EXPECT_EQ(Volume, -6.0);
    for (int i = 0; i < 10; ++i)
        Press(VK_DIVIDE);
    EXPECT_EQ(Volume, -20.0);
    // The coin key gives credits counted as free: no coin.
    const DayCounts before = Books.days[DateOf(FakeNow)];
    Type("C");
    EXPECT_EQ(Credits, 1);
    EXPECT_EQ(FreeCredits, 1);
    EXPECT_EQ(Books.days[DateOf(FakeNow)].free_credits, before.free_credits + 1);
    EXPECT_EQ(Books.days[DateOf(FakeNow)].coins, before.coins);
    Type("9999");
    EXPECT_FALSE(Playing);
    // The staff key again, or five minutes without a key, ends staff mode.
    Press(StaffKey);
    EXPECT_FALSE(StaffMode());
    Press(StaffKey);
    ASSERT_TRUE(StaffMode());
    headless::make_timers_due();
    Pump();
    EXPECT_FALSE(StaffMode());
    Repaint();
    EXPECT_FALSE(Drew("STAFF MODE"));
    SetVolume(-10);
}

TEST_F(Staffed, StaffCodesSkipRemoveAndShowTheBooks)
{
    Type("CCC");
    Type("0101");
    Type("0102");
    Type("0103");
    ASSERT_TRUE(Playing);
    ASSERT_EQ(SongsWaiting(), 2);
    // Staff codes are ordinary codes to customers: album 99 is none.
    Type("9991");
    EXPECT_EQ(PanelShowed(), " ER ");
    Press(StaffKey);
    // The owner's page names the entry it removes: a queue that moved is not hit.
    EXPECT_FALSE(StaffRemove(0, "0103"));
    EXPECT_FALSE(StaffRemove(2, ""));
    Type("9992"); // the last one queued goes
    ASSERT_EQ(Playlist->Count(), 1);
    EXPECT_EQ((*Playlist)[0], "0102");
    Type("9991"); // the song playing ends, the next plays
    ASSERT_TRUE(
        PumpUntil([] { return PlayingNow().song == "Tone 2" && Playlist->Count() == 0; }, 10));
    EXPECT_EQ(CodesPresent(), std::vector<std::string> { "0102" });

    Type("9993");
    ASSERT_TRUE(BooksShown());
    Repaint();
    EXPECT_TRUE(Drew("Bookkeeping   2026-12-25"));
    EXPECT_TRUE(Drew("Played most this month"));
    // Over the cards and the gaps between them.
    EXPECT_EQ(headless::pixel(TempDC, 357, 600) & 0xFFFFFF, 0xF7F1C8u);
    Type("9994");
    Repaint();
    EXPECT_TRUE(Drew("Total since 2026-12-25"));
    headless::save_png(headless::screen(), (drive_ / "books.png").string());
    Press('R');
    EXPECT_FALSE(BooksShown());
    // With five-digit codes the staff codes have five digits too.
    SetAlbumDigits(3);
    EXPECT_FALSE(StaffCode("9993"));
    EXPECT_TRUE(StaffCode("99993"));
    EXPECT_TRUE(BooksShown());
    SetAlbumDigits(2);
    ShowBooks(false);
    Repaint();
    EXPECT_NE(headless::pixel(TempDC, 357, 600) & 0xFFFFFF, 0xF7F1C8u);
    Press(StaffKey);
}

TEST_F(Staffed, DuplicatesAndCodesPastTheLimitAreRefusedWithoutACredit)
{
    Type("CCCCCC");
    ASSERT_EQ(Credits, 6);
    Type("0101");
    ASSERT_TRUE(Playing);
    Type("0101"); // playing
    EXPECT_EQ(PanelShowed(), DuplicateMark);
    EXPECT_EQ(Credits, 5);
    Type("0102");
    Type("0102"); // waiting
    EXPECT_EQ(PanelShowed(), DuplicateMark);
    EXPECT_EQ(Credits, 4);
    Type("0200"); // three songs where one waits and two may
    EXPECT_EQ(PanelShowed(), FullMark);
    EXPECT_EQ(Credits, 4);
    Type("0103");
    EXPECT_EQ(SongsWaiting(), 2);
    Type("0201");
    EXPECT_EQ(PanelShowed(), FullMark);
    EXPECT_EQ(Credits, 3);
    // 0000 takes what fits: nothing here.
    Type("0000");
    EXPECT_EQ(PanelShowed(), FullMark);
    EXPECT_EQ(Credits, 3);
    // With room, 0000 fills it with songs not playing or waiting.
    SetStaffMode(true);
    Type("9992");
    Type("9992");
    SetStaffMode(false);
    Type("0000");
    ASSERT_EQ(SongsWaiting(), 2);
    EXPECT_EQ(Credits, 1);
    const std::vector<std::string> present = CodesPresent();
    EXPECT_EQ(std::set<std::string>(present.begin(), present.end()).size(), present.size());
}

// The schedule by the clock: 23:00 to 02:00 at -16 dB, heard so; back to -10 after it,
// and 18:00 to 20:00 two songs a coin.
TEST_F(Staffed, TheScheduleSetsVolumeAndPriceByTheClock)
{
    const std::time_t evening = 1798232400 - 3 * 3600; // 18:00
    FakeNow = evening + 30 * 60;
    EXPECT_EQ(CreditsPerCoin(), 2);
    Type("C");
    EXPECT_EQ(Credits, 2);
    FakeNow = evening + 2 * 3600; // 20:00
    EXPECT_EQ(CreditsPerCoin(), 1);
    Credits = 0;

    FakeNow = 1798232400 + 2 * 3600 - 1; // 22:59:59
    headless::make_timers_due();
    Pump();
    EXPECT_EQ(Volume, -10.0);
    FakeNow += 1;
    headless::make_timers_due();
    Pump();
    EXPECT_EQ(Volume, -16.0);
    // Staff may change it meanwhile; the next change of the schedule sets it again.
    SetVolume(-12);
    FakeNow += 3600; // past midnight
    headless::make_timers_due();
    Pump();
    EXPECT_EQ(Volume, -12.0);
    SetVolume(-16);
    Type("C");
    const size_t start = ReadWav(wav_).size() / 2;
    Type("0301");
    ASSERT_TRUE(PumpUntil([&] { return ReadWav(wav_).size() / 2 > start + 44100; }, 10));
    const std::vector<float> heard = ReadWav(wav_);
    // The tone is 6 dB down, a sine's RMS 3 dB below its peak: -25 dB at -16 dB.
    EXPECT_NEAR(LevelDb(heard, start + 4410, start + 4410 * 20), -25.0, 0.5);
    FakeNow = 1798232400 + 5 * 3600 + 60; // 02:01
    headless::make_timers_due();
    Pump();
    EXPECT_EQ(Volume, -10.0);
}

// Every song counted by day as paid, free or background, in the state file; the report
// of the play log gives the same.
TEST_F(Staffed, TheBooksAndTheReportCountWhatPlayed)
{
    FakeNow += 2 * 86400; // a day of its own
    const std::string today = DateOf(FakeNow);
    Type("CC");
    Press(StaffKey);
    Type("C"); // given
    Press(StaffKey);
    Type("0201");
    Type("0202");
    Type("0203");
    // Played a moment each, then skipped by staff.
    Press(StaffKey);
    for (const char* song : { "0201", "0202", "0203" }) {
        ASSERT_TRUE(
            PumpUntil([&] { return CodesPresent().size() > 0 && CodesPresent()[0] == song; }, 10));
        Type("9991");
    }
    Press(StaffKey);
    ASSERT_TRUE(PumpUntil([] { return !PlayingNow().playing && Playlist->Count() == 0; }, 10));
    Owner.attract_after = 1;
    ASSERT_TRUE(PumpUntil([] { return Attract && PlayingNow().playing; }, 10));
    Owner.attract_after = 0;
    Type("C0301"); // ends the background song
    ASSERT_TRUE(PlayingNow().playing);
    Press(StaffKey);
    Type("9999");
    Press(StaffKey);
    const DayCounts counted = Books.days[today];
    EXPECT_EQ(counted.coins, 3);
    EXPECT_EQ(counted.free_credits, 1);
    EXPECT_EQ(counted.paid, 3);
    EXPECT_EQ(counted.free, 1); // the given credit went first
    EXPECT_EQ(counted.background, 1);
    const TillSnapshot till = StaffSnapshot();
    EXPECT_EQ(till.today, counted);
    ASSERT_FALSE(till.played_most.empty());
    EXPECT_EQ(till.played_most[0].second, 1);
    // In the state file as well.
    SavedState kept = LoadState((drive_ / "state" / "orvex" / "state").string());
    EXPECT_EQ(kept.counters.days[today], counted);

    bool readable = false, torn = false;
    const std::vector<std::string> lines = ReadWholeLines(log_.string(), readable, torn);
    ASSERT_TRUE(readable);
    const std::string report = ReportOf(lines, today, DateOf(FakeNow, 6), today);
    std::istringstream rows(report);
    std::string header, day;
    std::getline(rows, header);
    std::getline(rows, day);
    EXPECT_EQ(header, "period,from,to,paid,free,background,songs");
    EXPECT_EQ(day, "today," + today + "," + today + ",3,1,1,5");
    EXPECT_NE(report.find("\n1,1,0201,Band,Record 2,Tone 1\n"), std::string::npos) << report;
}

// A song that plays with nothing heard for 10 s is dead air: said once, marked, and
// cleared when sound comes back.
TEST_F(Staffed, DeadAirIsSaidOnceAndClearedBySound)
{
    testing::internal::CaptureStderr();
    Type("C0401");
    ASSERT_TRUE(PumpUntil([] { return DeadAir(); }, 14));
    Repaint();
    EXPECT_EQ(PanelShowed(), DeadAirMark);
    Type("C0101");
    ASSERT_TRUE(PumpUntil([] { return !DeadAir(); }, 14));
    const std::string said = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = said.find("dead air"); at != std::string::npos;
         at = said.find("dead air", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << said; // the episode and its end
    Repaint();
    EXPECT_NE(PanelShowed(), DeadAirMark);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(shuffle, false);
    return RUN_ALL_TESTS();
}
