// The jukebox driven through its window procedures on the headless platform: key presses
// in, the queue, the host's playback and the drawing out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OrvexJukebox.h"
#include "covers.h"
#include "freeimage.h"
#include "headless/inspect.h"

namespace fs = std::filesystem;
namespace headless = orvex::headless;

namespace {

// Album folder names and their song counts; album 3 has none, album 6 a damaged cover.
struct TestAlbum {
    const char* folder;
    int songs;
    const char* cover; // ImageMagick's picture of cover.jpg, "" for none, "bad" for garbage
};
// The wide cover's right third is green, which its left square does not show.
const char* const WideCover = "-size 400x400 gradient:red-blue -size 200x400 xc:lime +append";
const TestAlbum Albums[] = {
    { "01_-_Artist_One_-_Wide_Cover", 3, WideCover },
    { "02 - Second Artist - Tall Cover", 1, "-size 120x300 gradient:red-blue" },
    { "03 - Empty - No Songs", 0, "" },
    { "04 - VA - Twenty Five", 25, "" },
    { "05 - Fifth - Twelve", 12, "" },
    { "06 - Damaged - Cover", 2, "bad" },
};

std::string SongFile(int track)
{
    char name[64];
    std::snprintf(name, sizeof name, "%02d - Song %d.mp3", track, track);
    return name;
}

void Shell(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Dispatches every waiting message, WM_PAINT included.
void Pump()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void Type(const std::string& keys)
{
    for (char key : keys) {
        headless::key(static_cast<UINT>(key));
        headless::key(static_cast<UINT>(key), false);
        Pump();
    }
}

bool DrewText(const std::string& text, int x, int y)
{
    for (const auto& t : headless::texts())
        if (t.text == text && t.x == x && t.y == y)
            return true;
    return false;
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
                fs::copy_file(song, folder / SongFile(t));
            std::string cover = album.cover;
            if (cover == "bad")
                std::ofstream(folder / "cover.jpg") << "not a picture";
            else if (!cover.empty())
                Shell("convert " + cover + " '" + (folder / "cover.jpg").string() + "'");
        }
        setenv("ORVEX_DRIVE_C", drive_.c_str(), 1);
        setenv("ZERL_OUTPUT", "null", 1);
        ASSERT_EQ(chdir(ORVEX_BUILD_DIR), 0);
        ASSERT_TRUE(headless::activate());
        headless::set_real_sleep(false);
        ASSERT_TRUE(StartJukebox());
        Pump();
    }

    static void TearDownTestSuite()
    {
        zerl_shutdown();
        fs::remove_all(drive_);
    }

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
    ASSERT_EQ(DList->Count(), 6);
    for (int n = 1; n <= 6; ++n)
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
        { "0700", nullptr, 0, " ER ", "" }, { "0513", nullptr, 0, " ER ", "" },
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

TEST_F(Jukebox, RandomCodeQueuesAHundredSongs)
{
    Type("0000");
    // The first pick left the queue, whether it played or was rejected.
    EXPECT_EQ(Playlist->Count(), 99);
    for (const std::string& entry : *Playlist) {
        int album = std::stoi(entry.substr(0, 2)), track = std::stoi(entry.substr(2, 2));
        EXPECT_GE(album, 1);
        EXPECT_LE(album, 6);
        EXPECT_GE(track, 1);
        EXPECT_LE(track, std::max(1, Albums[album - 1].songs));
    }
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

TEST_F(Jukebox, TheNextSongFollowsWhenOneEnds)
{
    Type("0600");
    ASSERT_TRUE(Playing);
    ASSERT_EQ(Playlist->Count(), 1);
    // The next source may reuse the freed one's address: the queue tells the song.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (Playlist->Count() == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Pump();
    }
    EXPECT_TRUE(Playing);
    EXPECT_EQ(SongPlaying, "Song 2");
    EXPECT_EQ(Playlist->Count(), 0);
    while (Playing && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Pump();
    }
    EXPECT_FALSE(Playing);
    EXPECT_EQ(SongPlaying, " ");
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
    Type("S");
    EXPECT_EQ(CurrentAlbumNum, 4) << "albums 4 to 6 are the last three";
    headless::clear_records();
    InvalidateRect(HWindow, nullptr, FALSE);
    Pump();
    // Album 4 lists 20 of its 25 songs, 17 pixels apart, the first at Y1 + 135.
    EXPECT_TRUE(DrewText("Various Artists", 62, 272));
    EXPECT_TRUE(DrewText("01", 67, 383));
    EXPECT_TRUE(DrewText("20", 67, 248 + 118 + 20 * 17));
    EXPECT_FALSE(DrewText("21", 67, 248 + 118 + 21 * 17));
    // Album 6's damaged cover: a message box with its path, and the card stays bare.
    bool box = false;
    for (const auto& b : headless::message_boxes())
        box = box
            || (b.text == "err"
                && b.caption.find("06 - Damaged - Cover\\cover.jpg") != std::string::npos);
    EXPECT_TRUE(box);
    EXPECT_FALSE(DrewText("06", 682, 294));
    Type("\x6D"); // VK_SUBTRACT
    EXPECT_EQ(CurrentAlbumNum, 1);
    Type("\x6B"); // VK_ADD
    EXPECT_EQ(CurrentAlbumNum, 4);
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
    bool waited = false;
    for (DWORD ms : headless::sleeps())
        waited = waited || ms == 800;
    EXPECT_TRUE(waited);
    EXPECT_TRUE(Display.empty());
}

TEST_F(Jukebox, EscapeEndsTheProgram)
{
    // Last: the window goes.
    Type("\x1B");
    MSG message;
    bool quit = false;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        quit = quit || message.message == WM_QUIT;
    EXPECT_FALSE(IsWindow(HWindow));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(shuffle, false);
    return RUN_ALL_TESTS();
}
