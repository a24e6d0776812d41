// The jukebox driven through its window procedures on the headless platform: key presses
// in, the queue, the host's playback and the drawing out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include <SDL_keyboard.h>

#include "OrvexJukebox.h"
#include "covers.h"
#include "driving.h"
#include "freeimage.h"
#include "headless/inspect.h"
#include "queue.h"
#include "startup.h"
#include "strip.h"
#include "window.h"

namespace fs = std::filesystem;
namespace headless = orvex::headless;
using namespace jukebox_test;

namespace {

// Album folder names and their song counts; album 3 has none, album 6 a damaged cover,
// album 7 more songs than a code can name, albums 10 to 12 large covers; 120 albums in
// all, more than a code can name.
struct TestAlbum {
    std::string folder;
    int songs;
    std::string cover; // ImageMagick's picture of cover.jpg, "" for none, "bad" for garbage
};
// The wide cover's right third is green, which its left square does not show.
const char* const WideCover = "-size 400x400 gradient:red-blue -size 200x400 xc:lime +append";
const std::vector<TestAlbum> Albums = [] {
    std::vector<TestAlbum> albums {
        { "01_-_Artist_One_-_Wide_Cover", 3, WideCover },
        { "02 - Second Artist - Tall Cover", 1, "-size 120x300 gradient:red-blue" },
        { "03 - Empty - No Songs", 0, "" },
        { "04 - VA - Twenty Five", 25, "" },
        { "05 - Fifth - Twelve", 12, "" },
        { "06 - Damaged - Cover", 2, "bad" },
        { "07 - Long - Hundred And Twenty", 120, "" },
    };
    for (int n = 8; n <= 120; ++n) {
        char name[64];
        // Listings go by name: the albums past 99 sort last.
        std::snprintf(name, sizeof name,
            n < 100 ? "%02d - Filler - Album %d" : "Z%d - Filler - Album %d", n, n);
        albums.push_back(
            { name, 1, n >= 10 && n <= 12 ? "-size 3000x3000 gradient:red-blue" : "" });
    }
    return albums;
}();

std::string SongFile(int track)
{
    char name[64];
    std::snprintf(name, sizeof name, "%02d - Song %d.mp3", track, track);
    return name;
}

class Jukebox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        drive_ = fs::temp_directory_path() / ("orvex-jukebox-" + std::to_string(getpid()));
        fs::remove_all(drive_);
        fs::path music = drive_ / "Music";
        fs::create_directories(music);
        // One short real MP3, copied under every song name.
        fs::path song = drive_ / "song.mp3";
        Shell("sox -n -r 44100 -c 2 -b 16 -t wav - synth 1.5 sine 440 gain -6 2>/dev/null | lame "
              "--quiet -b 128 - '"
            + song.string() + "'");
        for (const TestAlbum& album : Albums) {
            fs::path folder = music / album.folder;
            fs::create_directories(folder);
            for (int t = 1; t <= album.songs; ++t)
                fs::create_hard_link(song, folder / SongFile(t));
            const std::string& cover = album.cover;
            fs::path made = drive_ / (std::to_string(std::hash<std::string> {}(cover)) + ".jpg");
            if (cover == "bad")
                std::ofstream(folder / "cover.jpg") << "not a picture";
            else if (!cover.empty() && !fs::exists(made))
                Shell("convert " + cover + " '" + made.string() + "'");
            if (!cover.empty() && cover != "bad")
                fs::copy_file(made, folder / "cover.jpg");
        }
        // No owner's settings: the free-play jukebox.
        StartOn(drive_, "null");
    }

    static void TearDownTestSuite() { StopOn(drive_); }

    void SetUp() override
    {
        // Back to idle with an empty queue and nothing typed.
        Type("R9999");
        Display.clear();
        while (CurrentAlbumNum > 1)
            Type("A");
        Pump();
        headless::clear_records();
    }

    static fs::path drive_;
};
fs::path Jukebox::drive_;

TEST_F(Jukebox, StartsOverTheWholeScreenWithTheLibraryCounted)
{
    ASSERT_EQ(DList->Count(), static_cast<int>(Albums.size()));
    for (int n = 1; n <= DList->Count(); ++n)
        EXPECT_EQ(NumTracks[n], Albums[n - 1].songs) << n;
    EXPECT_FALSE(headless::cursor_visible());
    bool found = false;
    for (const auto& w : headless::windows())
        if (w.window == HWindow) {
            found = true;
            EXPECT_TRUE(w.topmost);
            EXPECT_EQ(w.client_origin.x, 0);
            EXPECT_EQ(w.client_origin.y, 0);
        }
    EXPECT_TRUE(found);
    // Skin and font were found: no message box but the damaged cover's.
    for (const auto& box : headless::message_boxes())
        EXPECT_EQ(box.text, "err");
}

struct Selection {
    const char* keys;
    const char* playing_title; // null when nothing plays
    int queued;
    const char* shown; // the last four characters the panel showed
    const char* display; // what is left typed afterwards
};

// The last text of four characters the preview panel drew.
std::string PanelShowed()
{
    std::string shown;
    for (const auto& t : headless::texts())
        if (t.x == 30 && t.y == 10 && t.text.size() == 4)
            shown = t.text;
    return shown;
}

TEST_F(Jukebox, SelectionCodesQueueAndPlay)
{
    const Selection cases[] = {
        { "0512", "Song 12", 0, "0512", "" }, { "0500", "Song 1", 11, "0500", "" },
        { "0201", "Song 1", 0, "0201", "" }, { "0007", nullptr, 0, " ER ", "" },
        { "0300", nullptr, 0, "0300", "" }, { "0513", nullptr, 0, " ER ", "" },
        { "0301", nullptr, 0, " ER ", "" }, { "9999", nullptr, 0, "9999", "" },
        { "05123", "Song 12", 0, "0512", "3" }, // the fifth digit starts a new code
        { "05R12", nullptr, 0, "", "12" }, // R drops what was typed
    };
    for (const Selection& c : cases) {
        SetUp();
        Type(c.keys);
        EXPECT_EQ(Playing, c.playing_title != nullptr) << c.keys;
        if (c.playing_title) {
            EXPECT_EQ(SongPlaying, c.playing_title) << c.keys;
        }
        EXPECT_EQ(Playlist->Count(), c.queued) << c.keys;
        EXPECT_EQ(PanelShowed(), c.shown) << c.keys;
        // A complete code or a mark stays until the panel's hold ends.
        if (Display.size() >= 4) {
            headless::make_timers_due();
            Pump();
        }
        EXPECT_EQ(Display, c.display) << c.keys;
    }
}

TEST_F(Jukebox, WholeAlbumQueuesEveryTrackInOrder)
{
    Type("0500");
    ASSERT_EQ(Playlist->Count(), 11);
    for (int t = 2; t <= 12; ++t)
        EXPECT_EQ(
            (*Playlist)[t - 2], t < 10 ? "050" + std::to_string(t) : "05" + std::to_string(t));
}

// Every entry a four-digit code of an album with songs, both numbers within reach.
void ExpectPlayableEntries(const StringList& queue)
{
    for (const std::string& entry : queue) {
        ASSERT_EQ(entry.size(), 4u) << entry;
        int album = std::stoi(entry.substr(0, 2)), track = std::stoi(entry.substr(2, 2));
        EXPECT_GE(album, 1) << entry;
        EXPECT_LE(album, 99) << entry;
        EXPECT_GE(track, 1) << entry;
        EXPECT_LE(track, Albums[album - 1].songs) << entry;
    }
}

TEST_F(Jukebox, RandomAndWholeAlbumCodesQueueOnlyPlayableEntries)
{
    // 120 albums, one of them empty, one of 120 songs: a hundred picks that all play.
    Type("0000");
    EXPECT_TRUE(Playing);
    EXPECT_EQ(Playlist->Count(), 99);
    ExpectPlayableEntries(*Playlist);
    std::set<std::string> distinct(Playlist->begin(), Playlist->end());
    EXPECT_GT(distinct.size(), 50u);

    // Album 7 has 120 songs: tracks 1 to 99 only.
    SetUp();
    Type("0700");
    EXPECT_EQ(SongPlaying, "Song 1");
    ASSERT_EQ(Playlist->Count(), 98);
    EXPECT_EQ((*Playlist)[97], "0799");
    ExpectPlayableEntries(*Playlist);

    // Songs removed since start-up are not picked: with the songs of albums 4 and 7 to 99
    // gone, a hundred picks from albums 1, 2, 5 and 6 that all play.
    SetUp();
    const fs::path music = drive_ / "Music", away = drive_ / "away";
    std::vector<int> gone { 4 };
    for (int album = 7; album <= 99; ++album)
        gone.push_back(album);
    fs::create_directories(away);
    for (int album : gone) {
        fs::rename(music / Albums[album - 1].folder, away / Albums[album - 1].folder);
        fs::create_directory(music / Albums[album - 1].folder);
    }
    Type("0000");
    EXPECT_EQ(Playlist->Count(), 99);
    const std::set<std::string> left { "01", "02", "05", "06" };
    for (const std::string& entry : *Playlist)
        EXPECT_EQ(left.count(entry.substr(0, 2)), 1u) << entry;
    ExpectPlayableEntries(*Playlist);

    // With no album that has songs: the error mark and nothing queued.
    SetUp();
    fs::rename(music, drive_ / "all away");
    fs::create_directory(music);
    for (const TestAlbum& album : Albums)
        fs::create_directory(music / album.folder);
    Type("0000");
    EXPECT_FALSE(Playing);
    EXPECT_EQ(Playlist->Count(), 0);
    EXPECT_EQ(PanelShowed(), " ER ");
    fs::remove_all(music);
    fs::rename(drive_ / "all away", music);
    for (int album : gone) {
        fs::remove(music / Albums[album - 1].folder);
        fs::rename(away / Albums[album - 1].folder, music / Albums[album - 1].folder);
    }
    Type("R9999");
    Type("0000"); // counted again
    EXPECT_EQ(TracksOf(7), 120);
}

TEST_F(Jukebox, StopCodeEndsTheSongAndEmptiesTheQueue)
{
    Type("0500");
    ASSERT_TRUE(Playing);
    Type("9999");
    EXPECT_FALSE(Playing);
    EXPECT_EQ(Playlist->Count(), 0);
    EXPECT_EQ(GS, nullptr);
}

// What the owner's page asks of the queue: a skip starts the next entry at once; an
// entry is removed only where it still stands.
TEST_F(Jukebox, SkipStartsTheNextAndRemoveTakesOnlyTheEntryNamed)
{
    EXPECT_FALSE(SkipSong()); // nothing plays
    Type("0500");
    ASSERT_TRUE(PumpUntil([] { return PlayingNow().playing; }));
    ASSERT_EQ(Playlist->Count(), 11);
    EXPECT_FALSE(RemoveAt(0, "0503")); // 0502 stands there
    EXPECT_FALSE(RemoveAt(11, "0512"));
    EXPECT_FALSE(RemoveAt(-1, "0502"));
    EXPECT_EQ(Playlist->Count(), 11);
    ASSERT_TRUE(RemoveAt(0, "0502"));
    ASSERT_TRUE(RemoveAt(9, "0512"));
    EXPECT_EQ(Playlist->Count(), 9);
    EXPECT_EQ((*Playlist)[0], "0503");

    const uint64_t started = SongsStarted();
    ASSERT_TRUE(SkipSong());
    ASSERT_TRUE(PumpUntil([&] { return SongsStarted() != started; }));
    EXPECT_TRUE(PlayingNow().playing);
    EXPECT_EQ(PlayingNow().song, "Song 3");
    EXPECT_EQ(Playlist->Count(), 8);
    EXPECT_EQ((*Playlist)[0], "0504");
    // Once the song made ready to follow is known, a skip drops it and its successor
    // starts afresh: 0504 still plays next.
    ASSERT_TRUE(PumpUntil([] { return FollowingSource() != nullptr; }));
    ASSERT_TRUE(SkipSong());
    ASSERT_TRUE(PumpUntil([] { return PlayingNow().song == "Song 4"; }));
    EXPECT_EQ((*Playlist)[0], "0505");
}

TEST_F(Jukebox, TheNextSongFollowsWhenOneEnds)
{
    Type("0600");
    NowPlaying first = PlayingNow();
    ASSERT_TRUE(first.playing);
    ASSERT_EQ(first.queued, 1);
    uint64_t started = SongsStarted();
    ASSERT_TRUE(PumpUntil([&] { return SongsStarted() != started; }));
    NowPlaying second = PlayingNow();
    EXPECT_TRUE(second.playing);
    EXPECT_EQ(second.song, "Song 2");
    EXPECT_EQ(second.queued, 0);
    Pump();
    headless::clear_records();
    ASSERT_TRUE(PumpUntil([] { return !PlayingNow().playing; }));
    EXPECT_EQ(PlayingNow().song, " ");
    // The strip is drawn again without the song that ended, once the host's thread has
    // told the window thread.
    EXPECT_TRUE(PumpUntil([] {
        for (const auto& i : headless::invalidates())
            if (i.window == HWindow)
                return true;
        return false;
    }));
    Pump();
    EXPECT_FALSE(DrewText("Song 2", 52, 196));
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The next song does not wait for the window thread: it is made ready while the song
// before it plays and handed to the host, which starts it where that one ends, also
// while the window thread is held (a paint of large covers, the panel's hold) and for a
// code typed a moment before the end.
TEST_F(Jukebox, NextSongFollowsAtTheSampleWhileTheWindowThreadIsHeld)
{
    Type("0600"); // two songs of 1.5 s
    const PZSOURCE first = PlayingNow().source;
    ASSERT_TRUE(PumpUntil([] { return FollowingSource() != nullptr; }));
    const PZSOURCE second = FollowingSource();
    // Held for 2 s: the first song ends meanwhile.
    std::this_thread::sleep_for(milliseconds(2000));
    int32_t position = 0;
    ASSERT_EQ(zerl_source_get_time(second, &position, nullptr), 1);
    EXPECT_GT(position, 300) << "the next song waited for the window thread";
    EXPECT_EQ(zerl_source_followed_by(first), second);
    Pump();
    EXPECT_EQ(PlayingNow().song, "Song 2");
    EXPECT_EQ(PlayingNow().source, second);

    // Codes typed late: 0.3 and 0.1 s before the end as heard, then the window thread
    // held past the end; the song chosen follows at the sample all the same.
    for (int lead_ms : { 300, 100 }) {
        SetUp();
        Type("0501");
        const PZSOURCE playing = PlayingNow().source;
        ASSERT_TRUE(PumpUntil([&] {
            int32_t at = 0;
            zerl_source_get_time(playing, &at, nullptr);
            return at >= 1500 - lead_ms;
        })) << lead_ms;
        headless::type("0502");
        // Held past the end (the songs last 1.5 s: not past the next one's).
        std::this_thread::sleep_for(milliseconds(lead_ms + 600));
        const PZSOURCE followed = zerl_source_followed_by(playing);
        EXPECT_NE(followed, nullptr) << "a code " << lead_ms << " ms before the end left a gap";
        Pump();
        EXPECT_EQ(PlayingNow().song, "Song 2") << lead_ms;
        EXPECT_EQ(PlayingNow().source, followed) << lead_ms;
    }
}

struct Unplayable {
    const char* what;
    const char* entry;
    std::function<void(const fs::path& song)> damage; // `song` is the entry's file
};

TEST_F(Jukebox, EntriesThatCannotBePlayedShowTheMarkAndTheQueueGoesOn)
{
    const fs::path music = drive_ / "Music";
    const Unplayable cases[] = {
        { "a song removed since start-up", "0512", [](const fs::path& f) { fs::remove(f); } },
        { "an album emptied", "0201", [](const fs::path& f) { fs::remove(f); } },
        { "a file that no decoder takes", "0425",
            [](const fs::path& f) {
                fs::remove(f);
                std::ofstream(f) << "no sound in here";
            } },
        { "a folder named like a song", "0425",
            [](const fs::path& f) {
                fs::remove(f);
                fs::create_directory(f);
            } },
        { "a link to a folder", "0425",
            [&](const fs::path& f) {
                fs::remove(f);
                fs::create_directory_symlink(music, f);
            } },
    };
    for (const Unplayable& c : cases) {
        SetUp();
        std::string entry = c.entry;
        int album = std::stoi(entry.substr(0, 2)), track = std::stoi(entry.substr(2, 2));
        fs::path file = music / Albums[album - 1].folder / SongFile(track);
        c.damage(file);
        Enqueue({ entry, "0503" });
        Settle();
        // Before the pump: a loaded machine may paint for as long as the song lasts.
        NowPlaying now = PlayingNow();
        Pump();
        EXPECT_TRUE(now.playing) << c.what;
        EXPECT_EQ(now.song, "Song 3") << c.what;
        EXPECT_EQ(PanelShowed(), " ER ") << c.what;
        fs::remove_all(file);
        fs::create_hard_link(drive_ / "song.mp3", file);
    }

    // At the end of a song, on the host's thread, the same.
    SetUp();
    fs::path removed = music / Albums[4].folder / SongFile(12);
    fs::remove(removed);
    Type("0201");
    uint64_t before = SongsStarted();
    // Queued at once: typed, they could come after the first song on a loaded machine.
    Enqueue({ "0512", "0502" });
    ASSERT_TRUE(PumpUntil([] { return PlayingNow().song == "Song 2"; }));
    EXPECT_EQ(SongsStarted(), before + 1);
    // The host's thread tells the window thread after the song has started.
    EXPECT_TRUE(PumpUntil([] { return PanelShowed() == " ER "; })) << PanelShowed();
    fs::create_hard_link(drive_ / "song.mp3", removed);
}

TEST_F(Jukebox, CardsShowNumberNamesAndTrackRows)
{
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    // Card 1 (album 1 at 202, 248): number, title, artist, three rows 40 apart.
    EXPECT_TRUE(DrewText("01", 62, 294));
    EXPECT_TRUE(DrewText("Wide Cover", 62, 258));
    EXPECT_TRUE(DrewText("Artist One", 62, 272));
    for (int c = 1; c <= 3; ++c) {
        EXPECT_TRUE(DrewText("0" + std::to_string(c), 67, 248 + 118 + c * 40)) << c;
        EXPECT_TRUE(DrewText("Song " + std::to_string(c), 92, 248 + 118 + c * 40)) << c;
    }
    // Card 3 (album 3 at 822): number and names, no rows.
    EXPECT_TRUE(DrewText("03", 682, 294));
    EXPECT_FALSE(DrewText("01", 687, 248 + 118 + 40));
}

// Colour channels of a pixel, and whether it lies within `tolerance` of (r, g, b).
bool Near(uint32_t pixel, int r, int g, int b, int tolerance = 16)
{
    return std::abs(int((pixel >> 16) & 0xFF) - r) <= tolerance
        && std::abs(int((pixel >> 8) & 0xFF) - g) <= tolerance
        && std::abs(int(pixel & 0xFF) - b) <= tolerance;
}

uint32_t Shown(int x, int y)
{
    return headless::pixel(TempDC, x, y);
}

int Loads = 0;
PFIBITMAP (*RealLoad)(FREE_IMAGE_FORMAT, const char*, int) = nullptr;
PFIBITMAP CountedLoad(FREE_IMAGE_FORMAT format, const char* path, int flags)
{
    ++Loads;
    return RealLoad(format, path, flags);
}

// A JPEG of one colour through the library itself: ImageMagick refuses these sizes.
bool SaveGreenJpeg(const fs::path& path, int width, int height)
{
    auto allocate = reinterpret_cast<PFIBITMAP (*)(int, int, int, unsigned, unsigned, unsigned)>(
        GetProcAddress(HFreeImage, "FreeImage_Allocate"));
    auto pitch = reinterpret_cast<unsigned (*)(PFIBITMAP)>(
        GetProcAddress(HFreeImage, "FreeImage_GetPitch"));
    auto save = reinterpret_cast<BOOL (*)(FREE_IMAGE_FORMAT, PFIBITMAP, const char*, int)>(
        GetProcAddress(HFreeImage, "FreeImage_Save"));
    if (!allocate || !pitch || !save)
        return false;
    PFIBITMAP picture = allocate(width, height, 24, 0, 0, 0);
    if (!picture)
        return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            BYTE* p = FreeImage_GetBits(picture) + size_t(y) * pitch(picture) + size_t(x) * 3;
            p[0] = 0; // blue, green, red
            p[1] = 255;
            p[2] = 0;
        }
    BOOL saved = save(FIF_JPEG, picture, path.c_str(), 0);
    FreeImage_Unload(picture);
    return saved;
}

void Repaint()
{
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
}

// Cover squares lie at (X1 + 20, Y1 + 8): x 222, 532 and 842, y 256, 120 pixels a side.
TEST_F(Jukebox, CoversAreCutScaledAndDecodedOncePerVersionOfTheirFile)
{
    RealLoad = FreeImage_Load;
    FreeImage_Load = CountedLoad;
    ForgetCovers();
    Loads = 0;
    Repaint();
    EXPECT_GT(Loads, 0);
    // The wide cover shows its left square, scaled: red at the top, blue at the bottom,
    // the same across, and none of the green right third.
    EXPECT_TRUE(Near(Shown(282, 256), 255, 0, 0, 24)) << std::hex << Shown(282, 256);
    EXPECT_TRUE(Near(Shown(282, 375), 0, 0, 255, 24)) << std::hex << Shown(282, 375);
    EXPECT_TRUE(Near(Shown(222, 316), (Shown(341, 316) >> 16) & 0xFF, 0, Shown(341, 316) & 0xFF));
    for (int y = 256; y < 376; y += 7)
        for (int x = 222; x < 342; x += 7)
            ASSERT_LT((Shown(x, y) >> 8) & 0xFF, 40) << x << "," << y;
    // The tall one its top 120 rows unscaled: row 119 of 300 of the gradient.
    EXPECT_TRUE(Near(Shown(592, 375), 154, 0, 101)) << std::hex << Shown(592, 375);
    orvex::Surface first = headless::picture(TempDC);

    // Seen before: drawn again without a decode, the same picture.
    Loads = 0;
    Repaint();
    EXPECT_EQ(Loads, 0);
    EXPECT_EQ(headless::picture(TempDC).pixels, first.pixels);

    // A changed file is read again. One too wide for a bitmap is still drawn.
    fs::path tall = drive_ / "Music" / Albums[1].folder / "cover.jpg";
    fs::path kept = drive_ / "tall.jpg";
    fs::copy_file(tall, kept, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(SaveGreenJpeg(tall, 17000, 150));
    Repaint();
    EXPECT_GT(Loads, 0);
    EXPECT_TRUE(Near(Shown(592, 316), 0, 255, 0)) << std::hex << Shown(592, 316);
    fs::copy_file(kept, tall, fs::copy_options::overwrite_existing);
    fs::last_write_time(tall, fs::file_time_type::clock::now());
    Repaint();
    EXPECT_TRUE(Near(Shown(592, 375), 154, 0, 101)) << std::hex << Shown(592, 375);

    // The squares kept stay within their bound; past it the least recently drawn goes,
    // and is decoded again when it comes back.
    const size_t square = size_t(AlbumSize) * AlbumSize * 4;
    EXPECT_LE(CoverCacheBytes(), CoverCacheLimit);
    EXPECT_GT(CoverCacheBytes(), 2 * square);
    SetCoverCacheBound(square * 3 / 2);
    ForgetCovers();
    Repaint();
    EXPECT_LE(CoverCacheBytes(), square * 3 / 2);
    Loads = 0;
    Repaint();
    EXPECT_GE(Loads, 2) << "both covers pushed each other out";
    EXPECT_EQ(headless::picture(TempDC).pixels, first.pixels);
    SetCoverCacheBound(3 * square);
    Repaint();
    Loads = 0;
    Repaint();
    EXPECT_EQ(Loads, 0);
    SetCoverCacheBound(CoverCacheLimit);
    FreeImage_Load = RealLoad;
}

TEST_F(Jukebox, PagingAndLongTrackLists)
{
    Type("S");
    ASSERT_EQ(CurrentAlbumNum, 4);
    headless::clear_records();
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    // Album 4 lists 20 of its 25 songs, 17 pixels apart, the first at Y1 + 135.
    EXPECT_TRUE(DrewText("Various Artists", 62, 272));
    EXPECT_TRUE(DrewText("01", 67, 383));
    EXPECT_TRUE(DrewText("20", 67, 248 + 118 + 20 * 17));
    EXPECT_FALSE(DrewText("21", 67, 248 + 118 + 21 * 17));
    Type("\x6D"); // VK_SUBTRACT
    EXPECT_EQ(CurrentAlbumNum, 1);
    Type("\x6B"); // VK_ADD
    EXPECT_EQ(CurrentAlbumNum, 4);
    // The last page shows albums 118 to 120.
    Type(std::string(45, 'S'));
    EXPECT_EQ(CurrentAlbumNum, 118);
}

int BoxesFor(const std::string& path_end)
{
    int boxes = 0;
    for (const auto& b : headless::message_boxes())
        boxes += b.text == "err" && b.caption.ends_with(path_end);
    return boxes;
}

bool DrewCoverAt(int x, int y)
{
    for (const auto& b : headless::blits())
        if (b.stretched && b.dest_rect.left == x && b.dest_rect.top == y)
            return true;
    return false;
}

// A damaged cover brings its box once; later paints draw the card without it, until the
// file changes.
TEST_F(Jukebox, DamagedCoverBringsItsBoxOncePerFile)
{
    const fs::path cover = drive_ / "Music" / Albums[5].folder / "cover.jpg";
    const std::string caption = "06 - Damaged - Cover\\cover.jpg";
    // Another damage than before, so that it is tried again whatever ran earlier.
    std::ofstream(cover, std::ios::app) << "!";
    Type("S");
    EXPECT_EQ(BoxesFor(caption), 1);
    EXPECT_FALSE(DrewText("06", 682, 294)) << "the card stays bare the first time";

    headless::clear_records();
    Type("0401");
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    EXPECT_EQ(BoxesFor(caption), 0);
    EXPECT_TRUE(DrewText("06", 682, 294));
    EXPECT_TRUE(DrewText("Damaged", 682, 272));
    EXPECT_TRUE(DrewText("01", 687, 248 + 118 + 40));
    EXPECT_FALSE(DrewCoverAt(842, 256));

    std::ofstream(cover, std::ios::app) << "changed";
    headless::clear_records();
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    EXPECT_EQ(BoxesFor(caption), 1);
}

// Waits up to 20 s (a loaded machine) for `done`, from another thread than the jukebox's.
template <typename Done> bool WaitFor(Done done)
{
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    return done();
}

// The damaged cover's box waits for a key without holding anything up: the next song
// starts, the strip follows it, the timer still clicks, and the keypad stays the
// jukebox's (a code typed under the box queues its song). Keypad Enter closes it; Escape
// closes one too, and goes no further, held down or not; one nobody closes goes by itself.
// The cards it covered are painted again.
TEST_F(Jukebox, MessageBoxWaitsWithoutStoppingTheJukebox)
{
    const fs::path cover = drive_ / "Music" / Albums[5].folder / "cover.jpg";
    const std::string caption = "06 - Damaged - Cover\\cover.jpg";
    std::ofstream(cover, std::ios::app) << "?";
    headless::set_modal_boxes(true);
    Type("0600"); // two songs of 1.5 s
    bool strip_followed = false;
    // The customer sees only what the platform shows: the queue is the jukebox thread's.
    // Its keys reach the jukebox in order, so the code is queued before Enter closes the box.
    std::thread customer([&] {
        if (!WaitFor([] { return headless::boxes_open() == 1; }))
            return;
        strip_followed = WaitFor([] { return DrewText("Song 2", 52, 196); });
        for (UINT key : { VK_NUMPAD0, VK_NUMPAD4, VK_NUMPAD0, VK_NUMPAD1 }) {
            headless::key(key);
            headless::key(key, false);
        }
        headless::sdl_key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER);
        headless::sdl_key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, false);
    });
    headless::clear_records();
    Type("S"); // albums 4 to 6: the box, until the customer's Enter
    customer.join();
    EXPECT_EQ(headless::boxes_open(), 0);
    EXPECT_EQ(BoxesFor(caption), 1);
    EXPECT_TRUE(strip_followed);
    EXPECT_EQ(PlayingNow().song, "Song 2");
    EXPECT_FALSE(headless::mouse_events().empty()) << "the timer stopped under the box";
    ASSERT_EQ(Playlist->Count(), 1) << "a code typed under the box was lost";
    EXPECT_EQ((*Playlist)[0], "0401");
    // The first paint left the card bare; it was painted again once the box went.
    EXPECT_TRUE(DrewText("Damaged", 682, 272)) << "the cards under the box stayed blank";

    std::ofstream(cover, std::ios::app) << "?";
    std::thread escape([] {
        if (!WaitFor([] { return headless::boxes_open() == 1; }))
            return;
        headless::key(VK_ESCAPE);
        WaitFor([] { return headless::boxes_open() == 0; });
        headless::key(VK_ESCAPE, true, true);
        headless::key(VK_ESCAPE, false);
    });
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    escape.join();
    Pump();
    EXPECT_EQ(BoxesFor(caption), 2);
    EXPECT_TRUE(IsWindow(HWindow)) << "the Escape that closed the box ended the jukebox";

    // Nobody near: the box closes itself.
    headless::set_box_timeout(milliseconds(300));
    std::ofstream(cover, std::ios::app) << "?";
    InvalidateRect(HWindow, nullptr, FALSE);
    const auto shown = Clock::now();
    Pump();
    EXPECT_EQ(BoxesFor(caption), 3);
    EXPECT_EQ(headless::boxes_open(), 0);
    EXPECT_LT(Clock::now() - shown, std::chrono::seconds(5));
    headless::set_box_timeout(milliseconds(30000));
    headless::set_modal_boxes(false);
}

TEST_F(Jukebox, HalfTypedCodesGoAfterAWhileAndAHeldDigitTypesOnce)
{
    Type("05");
    EXPECT_EQ(Display, "05");
    headless::make_timers_due();
    Pump();
    EXPECT_EQ(Display, "");

    headless::key(VK_NUMPAD0);
    for (int i = 0; i < 30; ++i)
        headless::key(VK_NUMPAD0, true, true);
    headless::key(VK_NUMPAD0, false);
    Pump();
    EXPECT_EQ(Display, "0");
    EXPECT_EQ(Playlist->Count(), 0);

    headless::key('S');
    headless::key('S', true, true);
    headless::key('S', true, true);
    headless::key('S', false);
    Pump();
    EXPECT_EQ(CurrentAlbumNum, 10) << "the paging keys repeat";
}

TEST_F(Jukebox, StripAndPanelShowWhatHappens)
{
    Type("0500");
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    EXPECT_TRUE(DrewText("Song 1", 52, 196));
    EXPECT_TRUE(DrewText("....", 52, 216));
    bool digits = false;
    for (const auto& t : headless::texts())
        if (t.text == "0500" && t.x == 30 && t.y == 10) {
            digits = true;
            EXPECT_EQ(t.face, "Digital-7 Mono");
            EXPECT_EQ(
                fs::path(headless::font_info(t.font).file).filename(), "digital-7 (mono).ttf");
            EXPECT_EQ(t.color, RGB(255, 0, 0));
        }
    EXPECT_TRUE(digits);
    // The code stays a moment, held by a timer, not a sleep of the window thread.
    for (DWORD ms : headless::sleeps())
        EXPECT_NE(ms, 800u);
    EXPECT_EQ(Display, "0500");
    headless::make_timers_due();
    Pump();
    EXPECT_TRUE(Display.empty());
}

// The music folder taken away while the jukebox runs (a drive unplugged): the screen
// says so until it is back.
TEST_F(Jukebox, MusicFolderGoneIsShownUntilItIsBack)
{
    auto notice = [] {
        InvalidateRect(HWindow, nullptr, FALSE);
        Pump();
        for (const auto& t : headless::texts())
            if (t.text == "The music folder is missing")
                return true;
        return false;
    };
    fs::rename(drive_ / "Music", drive_ / "Music.away");
    headless::make_timers_due();
    Pump();
    EXPECT_TRUE(notice());
    fs::rename(drive_ / "Music.away", drive_ / "Music");
    headless::make_timers_due();
    Pump();
    headless::clear_records();
    EXPECT_FALSE(notice());
    EXPECT_TRUE(DrewText("01", 62, 294)) << "the cards are back";
}

TEST_F(Jukebox, EscapeEndsTheProgram)
{
    Type("\x1B");
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) { }
    EXPECT_FALSE(IsWindow(HWindow));
    // Started again for the tests that follow.
    zerl_shutdown();
    StartOn(drive_, "null");
}

} // namespace

// In the sanitizer build: the runtime's own tracking of dynamic TLS (GCC 12) misreads the
// main thread's slots in this program and crashes the leak check at exit. Leaks are still
// checked; TLS is scanned as part of each thread's memory.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
