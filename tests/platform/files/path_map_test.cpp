/*
 * Checks how Windows paths turn into Linux ones on a real folder tree. orvex_map_path replaces the
 * drive by its folder and looks up each component without regard to case, while orvex_local_path
 * does so only for paths that begin with a drive. Tests that change the environment or the current
 * folder do so around the call.
 */
#include <string>

#include "temp_drive.h"
#include "win32_files.h"

namespace {

class PathMap : public TempDrive { };

TEST_F(PathMap, ComponentsAreFoundWithoutRegardToCase)
{
    make("Music/Album One/Song.mp3");
    make("Music/Bj\xC3\xB6rk/");
    const std::string r = root.string();
    struct Case {
        const char* windows;
        std::string linux;
    };
    // A component that is not found is kept as written, as is what follows it, so a path to a new
    // file still comes out. Doubled separators become one, a final one is kept, ".." is not
    // resolved, and a path without a drive letter starts at C:.
    const Case cases[] = {
        { "C:\\MUSIC\\", r + "/Music/" },
        { "c:\\music\\album one\\SONG.MP3", r + "/Music/Album One/Song.mp3" },
        { "C:/MUSIC/ALBUM ONE", r + "/Music/Album One" },
        { "C:\\MUSIC\\\\Album One\\", r + "/Music/Album One/" },
        { "C:\\Music\\Missing\\SONG.MP3", r + "/Music/Missing/SONG.MP3" },
        { "C:\\MUSIC\\..\\MUSIC", r + "/Music/../Music" },
        { "C:\\MUSIC\\bj\xC3\xB6rk", r + "/Music/Bj\xC3\xB6rk" },
        // Only ASCII letters have a case.
        { "C:\\MUSIC\\BJ\xC3\x96RK", r + "/Music/BJ\xC3\x96RK" },
        { "C:\\", r + "/" },
        { "C:", r },
        { "\\MUSIC", r + "/Music" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(orvex_map_path(c.windows), c.linux) << c.windows;
}

TEST_F(PathMap, ExactCaseWinsOverOtherSpellings)
{
    make("Music/");
    make("MUSIC/");
    EXPECT_EQ(orvex_map_path("C:\\Music"), root.string() + "/Music");
    EXPECT_EQ(orvex_map_path("C:\\MUSIC"), root.string() + "/MUSIC");
    // Of several other spellings the smallest, whatever order the folder lists them in.
    EXPECT_EQ(orvex_map_path("C:\\music"), root.string() + "/MUSIC");
}

TEST_F(PathMap, DrivesComeFromTheEnvironment)
{
    make("Music/");
    // A drive without a variable maps to an empty string, not to a guessed folder.
    EXPECT_EQ(orvex_map_path("Q:\\MUSIC"), "");
    setenv("ORVEX_DRIVE_Q", root.c_str(), 1);
    EXPECT_EQ(orvex_map_path("q:\\MUSIC"), root.string() + "/Music");
    unsetenv("ORVEX_DRIVE_Q");

    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // With no variable of its own, C: falls back to the home folder.
    unsetenv("ORVEX_DRIVE_C");
    setenv("HOME", root.c_str(), 1);
    const std::string mapped = orvex_map_path("C:\\MUSIC\\");
    setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(mapped, root.string() + "/Music/");
}

TEST_F(PathMap, RelativeAndLinuxPathsKeepTheirBase)
{
    make("Work/Addons/");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root / "Work");
    const std::string relative = orvex_map_path("addons\\zwav.so");
    std::filesystem::current_path(before);
    // The result stays relative; zwav.so does not exist here and keeps its spelling.
    EXPECT_EQ(relative, "Addons/zwav.so");
    EXPECT_EQ(
        orvex_map_path((root.string() + "/work/addons").c_str()), root.string() + "/Work/Addons");
    EXPECT_EQ(orvex_map_path(nullptr), "");
    EXPECT_EQ(orvex_map_path(""), "");
}

// Only a Windows path is mapped: a local one is opened as written, whatever its case.
TEST_F(PathMap, LocalPathsStandAsTheyAre)
{
    make("Music/Song.mp3");
    const std::string r = root.string();
    EXPECT_EQ(orvex_local_path("C:\\MUSIC\\SONG.MP3"), r + "/Music/Song.mp3");
    EXPECT_EQ(orvex_local_path("c:/music"), r + "/Music");
    // Without a drive only the separators change, and MUSIC is not corrected to Music.
    EXPECT_EQ(orvex_local_path("MUSIC\\song.mp3"), "MUSIC/song.mp3");
    EXPECT_EQ(orvex_local_path((r + "/MUSIC/SONG.MP3").c_str()), r + "/MUSIC/SONG.MP3");
    EXPECT_EQ(orvex_local_path("addons"), "addons");
    EXPECT_EQ(orvex_local_path(nullptr), "");
}

} // namespace
