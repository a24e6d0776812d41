// The program itself started in a folder of its own, with parts of what it needs missing:
// what it says on stderr, what it shows and whether it runs on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "freeimage.h"

namespace fs = std::filesystem;

namespace {

// How much of a music library a case gets. With none the drive has no Music folder at all, with
// empty the folder exists but holds nothing, and the other two put files into it. All but
// one_album should bring up a notice on the screen.
enum class Music { none, empty, one_album, other_kinds };

struct StartCase {
    const char* name;
    // Each flag decides whether Start links that item from the build folder into the run folder;
    // false leaves it missing.
    bool addons, font, skin;
    Music music;
    const char* environment; // besides HOME, PATH and ORVEX_DRIVE_C
    int status; // 124: still running when stopped
    // Each entry has to occur somewhere in stderr, in any order. An empty list is a check too: no
    // line may then contain "orvex:".
    std::vector<std::string> said; // on stderr; "@" stands for the run's folder
};

const StartCase Cases[] = {
    { "everything_there", true, true, true, Music::one_album, "ORVEX_PLATFORM=headless", 124, {} },
    { "empty_music_folder", true, true, true, Music::empty, "ORVEX_PLATFORM=headless", 124,
        { "no albums: C:\\MUSIC\\ (@/drive/Music/) holds no album folders" } },
    { "songs_of_other_kinds", true, true, true, Music::other_kinds, "ORVEX_PLATFORM=headless", 124,
        { "no songs: C:\\MUSIC\\ (@/drive/Music/) holds 2 .wav, 1 .aiff files; songs = all in "
          "orvex.conf lists them" } },
    { "no_music_folder", true, true, true, Music::none, "ORVEX_PLATFORM=headless", 124,
        { "no albums: C:\\MUSIC\\ (@/drive/MUSIC/) does not exist" } },
    { "no_font", true, false, true, Music::one_album, "ORVEX_PLATFORM=headless", 124,
        { "font file \"digital-7 (mono).ttf\" not found: looked for @/run/digital-7 (mono).ttf" } },
    { "no_skin", true, true, false, Music::one_album, "ORVEX_PLATFORM=headless", 124,
        { "skin \"skin5.bmp\" not found: looked for @/run/skin5.bmp" } },
    { "no_plugins", false, true, true, Music::one_album, "ORVEX_PLATFORM=headless", 124,
        { "plug-in folder \"addons\" not found: looked for @/run/addons" } },
    // No video output: the program ends and says what it tried, never running unseen.
    { "no_video_output", true, true, true, Music::one_album, "", 1,
        { "no video output", "X11 (DISPLAY not set)", "Wayland (WAYLAND_DISPLAY not set)",
            "KMS/DRM", "ORVEX_PLATFORM=headless" } },
    { "no_x_server_there", true, true, true, Music::one_album, "DISPLAY=:987", 1,
        { "X11 (DISPLAY=:987)" } },
    { "invisible_driver_asked", true, true, true, Music::one_album, "SDL_VIDEODRIVER=offscreen", 1,
        { "SDL_VIDEODRIVER=offscreen: shows no picture" } },
};

// A console with a display device may really open: the cases without video then differ.
bool ConsoleDevicePresent()
{
    // With the error_code overload a missing /dev/dri gives an empty loop instead of an exception,
    // so the answer is false.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("card", 0) == 0)
            return true;
    return false;
}

struct Outcome {
    // Stays -1 when the shell did not exit normally, which matches no expected status.
    int status = -1;
    std::string said;
};

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // searched text is not replaced again. The searched text must not be empty, or the loop would
    // never end.
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Runs the program for at most eight seconds in <root>/run, its drive C: in <root>/drive:
// time enough for nine sanitized start-ups at once on a loaded two-core machine.
Outcome Start(const StartCase& c, const fs::path& root)
{
    // Each case has its own root, so runs going on at the same time share no files. The stderr
    // text and the screenshot go beside the run folder, not into it.
    fs::path run = root / "run", drive = root / "drive";
    fs::create_directories(run);
    fs::create_directories(drive);
    const fs::path build = ORVEX_BUILD_DIR;
    if (c.addons)
        fs::create_directory_symlink(build / "addons", run / "addons");
    if (c.font)
        fs::create_symlink(build / "digital-7 (mono).ttf", run / "digital-7 (mono).ttf");
    if (c.skin)
        fs::create_symlink(build / "skin5.bmp", run / "skin5.bmp");
    if (c.music != Music::none)
        fs::create_directories(drive / "Music");
    if (c.music == Music::one_album) {
        fs::create_directories(drive / "Music" / "01 - Artist - Album");
        std::ofstream(drive / "Music" / "01 - Artist - Album" / "01 - Song.mp3") << "";
    }
    if (c.music == Music::other_kinds) {
        // These give the counts the case expects: 01.wav and 01.WAV make 2 .wav files whatever
        // their case, 02.aiff makes 1 .aiff, and cover.jpg is not counted.
        for (const char* song : { "A/01.wav", "A/02.aiff", "B/01.WAV", "B/cover.jpg" }) {
            fs::create_directories((drive / "Music" / song).parent_path());
            std::ofstream(drive / "Music" / song) << "";
        }
    }
    // env -i empties the environment, so a DISPLAY or WAYLAND_DISPLAY of the session running the
    // tests cannot reach the program and change the outcome. PATH is handed on so that timeout is
    // found. The case's own setting stands unquoted, so an empty one adds no argument. timeout
    // returns 124 when it had to stop the program, and otherwise the program's own status.
    std::string command = "cd '" + run.string() + "' && env -i PATH=\"$PATH\" HOME='"
        + root.string() + "' ORVEX_DRIVE_C='" + drive.string() + "' ZERL_OUTPUT=null "
        + (std::getenv("LSAN_OPTIONS") ? "LSAN_OPTIONS=\"$LSAN_OPTIONS\" " : "")
        + "ORVEX_HEADLESS_SCREEN='" + (root / "screen.png").string() + "' " + c.environment
        + " timeout 8 '" + (build / "OrvexJukebox").string() + "' 2>'" + (root / "said").string()
        + "' >/dev/null";
    Outcome outcome;
    int status = std::system(command.c_str());
    // system() returns a wait status, not the exit code, so it has to be unpacked first.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream said;
    said << std::ifstream(root / "said").rdbuf();
    outcome.said = said.str();
    return outcome;
}

// The screen the headless run kept, as 0x00RRGGBB rows top-down; empty when unreadable.
std::vector<std::vector<uint32_t>> Screen(const fs::path& png)
{
    std::vector<std::vector<uint32_t>> rows;
    if (!HFreeImage && !FreeImage_TypeInit())
        return rows;
    PFIBITMAP picture = FreeImage_Load(13 /* PNG */, png.c_str(), 0);
    if (!picture)
        return rows;
    const BITMAPINFOHEADER* header = FreeImage_GetInfoHeader(picture);
    int width = header->biWidth, height = header->biHeight, bytes = header->biBitCount / 8;
    // Rows are padded to a multiple of four bytes: 5 pixels of 3 bytes take 15, rounded up to 16.
    size_t pitch = (size_t(width) * bytes + 3) & ~size_t(3);
    // FreeImage keeps the bottom row first, so counting down from the last row gives top-down
    // order. Pictures below 24 bits have no separate colour bytes and give no rows. Within a pixel
    // the bytes lie blue, green, red, and a fourth is ignored.
    for (int y = height - 1; y >= 0 && bytes >= 3; --y) {
        const BYTE* row = FreeImage_GetBits(picture) + pitch * size_t(y);
        std::vector<uint32_t>& out = rows.emplace_back();
        for (int x = 0; x < width; ++x)
            out.push_back((uint32_t(row[x * bytes + 2]) << 16) | (uint32_t(row[x * bytes + 1]) << 8)
                | row[x * bytes]);
    }
    FreeImage_Unload(picture);
    return rows;
}

TEST(StartUp, SaysWhatIsMissingAndWhere)
{
    // The process id keeps test programs running side by side apart; leftovers under the same name
    // are cleared first.
    fs::path base = fs::temp_directory_path() / ("orvex-startup-" + std::to_string(getpid()));
    fs::remove_all(base);
    std::vector<std::future<Outcome>> runs;
    // launch::async gives each run its own thread, so the cases that last the full eight seconds
    // overlap instead of adding up. Cases is static, so the references outlive the threads.
    for (const StartCase& c : Cases)
        runs.push_back(std::async(std::launch::async, Start, std::cref(c), base / c.name));
    for (size_t i = 0; i < runs.size(); ++i) {
        const StartCase& c = Cases[i];
        // Collected before the skip below, in the order of Cases, so that index i belongs to the
        // same case in both.
        Outcome outcome = runs[i].get();
        if (c.status == 1 && ConsoleDevicePresent())
            continue;
        EXPECT_EQ(outcome.status, c.status) << c.name << ":\n" << outcome.said;
        for (const std::string& line : c.said)
            EXPECT_NE(
                outcome.said.find(Replace(line, "@", (base / c.name).string())), std::string::npos)
                << c.name << ": wanted \"" << line << "\" in:\n"
                << outcome.said;
        if (c.said.empty()) {
            EXPECT_EQ(outcome.said.find("orvex:"), std::string::npos) << c.name << outcome.said;
        }
        if (c.music != Music::one_album && c.status == 124) {
            // The notice stands over the cards: a black box with yellow and white text.
            auto screen = Screen(base / c.name / "screen.png");
            // An ASSERT, because the fixed rows read below would lie outside a shorter or empty
            // picture.
            ASSERT_EQ(screen.size(), 768u) << c.name;
            EXPECT_EQ(screen[425][110], 0u) << c.name;
            int yellow = 0, white = 0;
            for (int y = 430; y < 530; ++y)
                for (int x = 110; x < 900; ++x) {
                    // Rows come first in the index, then columns. Only pure yellow and pure white
                    // count; blended edge pixels do not.
                    yellow += screen[y][x] == 0xFFFF00;
                    white += screen[y][x] == 0xFFFFFF;
                }
            EXPECT_GT(yellow, 200) << c.name;
            EXPECT_GT(white, 100) << c.name;
        }
    }
    fs::remove_all(base);
}

} // namespace
