// The jukebox over a tagged library (names = tags, songs of three kinds, five-digit
// codes), on the headless platform with the real host: tag names, embedded covers and
// covers as owners name them on the cards, an album copied in while it runs, and the
// songs queued before it keeping their files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "OrvexJukebox.h"
#include "driving.h"
#include "headless/inspect.h"
#include "queue.h"

namespace fs = std::filesystem;
namespace headless = orvex::headless;
using namespace jukebox_test;

namespace {

class TaggedLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_ = fs::temp_directory_path() / ("orvex-tagged-" + std::to_string(getpid()));
        fs::remove_all(drive_);
        const fs::path made = drive_ / "made", music = drive_ / "Music";
        fs::create_directories(made);
        const std::string m = made.string() + "/";
        Shell("sox -n -r 44100 -c 2 -b 16 " + m + "tone.wav synth 1.5 sine 440");
        Shell("convert -size 60x60 xc:red " + m + "red.png && convert -size 60x60 xc:blue " + m
            + "blue.jpg && convert -size 60x60 xc:yellow " + m
            + "yellow.png && convert -size 60x60 xc:lime " + m + "green.jpg");
        // Album 10: tagged, its songs in track order against their names; the cover the
        // picture in its first song (the FLAC, track 1).
        const fs::path tagged = music / "10 - Folder Artist - Folder Album";
        fs::create_directories(tagged);
        Shell("lame --quiet --ta 'Tag Artist' --tl 'Tag Album' --tt Zulu --tn 2 --ti " + m
            + "red.png " + m + "tone.wav '" + (tagged / "a.mp3").string() + "'");
        Shell(
            "flac --silent -f --tag=ARTIST='Tag Artist' --tag=ALBUM='Tag Album' --tag=TITLE=Alpha "
            "--tag=TRACKNUMBER=1 --picture='3|image/jpeg|||"
            + m + "blue.jpg' " + m + "tone.wav -o '" + (tagged / "b.flac").string() + "'");
        // Album 20: no tags; "cover.jpg", a PNG, is the cover, not "back.jpg" before it.
        const fs::path plain = music / "20 - Plain - Untagged";
        fs::create_directories(plain);
        Shell("lame --quiet " + m + "tone.wav '" + (plain / "01 - Plain Song.mp3").string() + "'");
        fs::copy_file(made / "green.jpg", plain / "back.jpg");
        fs::copy_file(made / "yellow.png", plain / "cover.jpg");
        // Copied in later.
        const fs::path arriving = made / "05 - New - Arrival";
        fs::create_directories(arriving);
        Shell("lame --quiet " + m + "tone.wav '" + (arriving / "01 - First Arrival.mp3").string()
            + "'");
        fs::create_directories(drive_ / "config" / "orvex");
        std::ofstream(drive_ / "config" / "orvex" / "orvex.conf") << "names = tags\n"
                                                                     "songs = mp3 flac m4a\n"
                                                                     "album_digits = 3\n";
        StartOn(drive_, "null");
    }

    static void TearDownTestSuite() { StopOn(drive_); }

    static void Repaint()
    {
        headless::clear_records();
        InvalidateRect(HWindow, nullptr, FALSE);
        Pump();
    }

    static uint32_t Shown(int x, int y) { return headless::pixel(TempDC, x, y) & 0xF0F0F0; }

    static fs::path drive_;
};
fs::path TaggedLibrary::drive_;

// Cards at X1 = 202 and 512: names at (X1 - 140, 258) and (X1 - 140, 272), the number at
// (X1 - 140, 294), two track rows at y 406 and 446, the cover's middle at (X1 + 80, 316).
TEST_F(TaggedLibrary, CardsShowTagNamesAndTheCoversOwnersMeant)
{
    Repaint();
    EXPECT_TRUE(DrewText("Tag Album", 62, 258));
    EXPECT_TRUE(DrewText("Tag Artist", 62, 272));
    EXPECT_TRUE(DrewText("001", 62, 294));
    EXPECT_TRUE(DrewText("Alpha", 92, 406));
    EXPECT_TRUE(DrewText("Zulu", 92, 446));
    EXPECT_EQ(Shown(282, 316), 0x0000F0u) << std::hex << Shown(282, 316);
    EXPECT_TRUE(DrewText("Untagged", 372, 258));
    EXPECT_TRUE(DrewText("002", 372, 294));
    EXPECT_TRUE(DrewText("Plain Song", 402, 406));
    EXPECT_EQ(Shown(592, 316), 0xF0F000u) << std::hex << Shown(592, 316);
    EXPECT_TRUE(headless::message_boxes().empty());
    EXPECT_TRUE(fs::exists(drive_ / "cache" / "orvex" / "tags.tsv"));
}

TEST_F(TaggedLibrary, AnAlbumCopiedInShowsAndQueuedSongsKeepTheirFiles)
{
    Type("0010");
    EXPECT_FALSE(Playing) << "four digits are no code";
    Type("1");
    ASSERT_TRUE(Playing);
    EXPECT_EQ(SongPlaying, "Alpha");
    Type("00102"); // Zulu, queued
    ASSERT_EQ(Playlist->Count(), 1);

    // Album 05 sorts first: the tagged album becomes 002 on the cards.
    Shell("cp -r '" + (drive_ / "made" / "05 - New - Arrival").string() + "' '"
        + (drive_ / "Music").string() + "'");
    const auto copied = std::chrono::steady_clock::now();
    EXPECT_TRUE(PumpUntil([] { return DList->Count() == 3; }, 2.0));
    EXPECT_LE(std::chrono::steady_clock::now() - copied, std::chrono::seconds(2));
    Repaint();
    EXPECT_TRUE(DrewText("Arrival", 62, 258));
    EXPECT_TRUE(DrewText("Tag Album", 372, 258));
    EXPECT_TRUE(DrewText("002", 372, 294));

    // The queued song is still Zulu, though 00102 names no song now.
    ASSERT_TRUE(PumpUntil([] { return SongPlaying == "Zulu"; }, 5));
    EXPECT_TRUE(CurrentTrack.ends_with("\\a.mp3")) << CurrentTrack;
    // A code typed now means what the cards show; 99999 stops.
    Type("99999");
    EXPECT_FALSE(Playing);
    Type("00101");
    EXPECT_EQ(SongPlaying, "First Arrival");
    Type("99999");
    Type("00102");
    EXPECT_FALSE(Playing);

    // Taken away again: the cards follow.
    fs::remove_all(drive_ / "Music" / "05 - New - Arrival");
    EXPECT_TRUE(PumpUntil([] { return DList->Count() == 2; }, 2.0));
    Repaint();
    EXPECT_TRUE(DrewText("Tag Album", 62, 258));
}

} // namespace
