/*
 * Builds small folder trees on a temporary drive and checks which names ListDirectories puts into
 * a StringList for a Windows path and a level. Level 0 takes album folders, 1 covers, 2 songs, and
 * another value every entry without a leading dot. The tests create entries with make, call the
 * function, then compare the returned count and the names in the list. The song kinds set through
 * SetSongExtensions are shared by the tests, so the one that changes them puts them back.
 */
#include <string>
#include <vector>

#include "jukebase.h"
#include "temp_drive.h"
#include "win32_files.h"

namespace {

std::vector<std::string> contents(const StringList& list)
{
    // Copied into a vector so that one EXPECT_EQ compares length, order and spelling together.
    return { list.begin(), list.end() };
}

class ListDirectoriesTest : public TempDrive { };

TEST_F(ListDirectoriesTest, LevelsTakeTheEntriesThatMatter)
{
    struct Case {
        const char* what;
        std::vector<std::string> entries; // under Music/; a trailing "/" makes a folder
        const char* dir;
        int32_t flag;
        std::vector<std::string> expected;
    };
    // The order case tells upper-case folding from lower-case: "_" is 0x5F, after "C" (0x43) but
    // before "c" (0x63), so "_c.Mp3" comes last only when names are compared in upper case. In
    // song.mp3.txt only the final extension counts.
    const Case cases[] = {
        { "an ordinary, a dotted and a hidden folder make one album",
            { "Album/", ".dotted/", ".hidden/" }, "C:\\MUSIC\\", 0, { "Album" } },
        { "a file in the root is no album", { "loose.mp3", "Album/" }, "C:\\MUSIC\\", 0,
            { "Album" } },
        { "one song next to a picture and a dotted song",
            { "A/01 Song.mp3", "A/cover.jpg", "A/.02 Song.mp3" }, "C:\\MUSIC\\A\\", 2,
            { "01 Song.mp3" } },
        { "one cover next to songs", { "A/01 Song.mp3", "A/cover.jpg", "A/.02 Song.mp3" },
            "C:\\MUSIC\\A\\", 1, { "cover.jpg" } },
        { "no song in a folder of other files", { "A/cover.jpg", "A/notes.txt", "A/song.mp3.txt" },
            "C:\\MUSIC\\A\\", 2, {} },
        { "folders named like songs and pictures are taken",
            { "A/Bonus.mp3/", "A/Art.jpg/", "A/Extras/", "A/x.mp3" }, "C:\\MUSIC\\A\\", 2,
            { "Bonus.mp3", "x.mp3" } },
        { "folders named like pictures are covers", { "A/Bonus.mp3/", "A/Art.jpg/", "A/Extras/" },
            "C:\\MUSIC\\A\\", 1, { "Art.jpg" } },
        { "upper-case extensions count, in upper-case name order",
            { "A/b.mp3", "A/A.MP3", "A/_c.Mp3", "A/C.mp3" }, "C:\\MUSIC\\A\\", 2,
            { "A.MP3", "b.mp3", "C.mp3", "_c.Mp3" } },
        { "another level takes every entry but dotted ones", { "A/x.mp3", "A/Sub/", "A/.dot" },
            "C:\\MUSIC\\A\\", 7, { "Sub", "x.mp3" } },
        { "a missing folder", { "A/x.mp3" }, "C:\\MUSIC\\B\\", 2, {} },
        { "a missing root", {}, "C:\\MUSIC\\", 0, {} },
    };
    for (const Case& c : cases) {
        // The cases share one root, so the previous tree has to go first. The last case makes no
        // entries and relies on this to find no Music folder.
        std::filesystem::remove_all(root / "Music");
        for (const std::string& entry : c.entries)
            make("Music/" + entry);
        std::unique_ptr<StringList> list = std::make_unique<StringList>();
        // This name must be gone after the call, also where the folder is missing and nothing
        // replaces it.
        list->Add("stale");
        const int32_t count = ListDirectories(list, c.dir, c.flag);
        EXPECT_EQ(contents(*list), c.expected) << c.what;
        EXPECT_EQ(count, static_cast<int32_t>(c.expected.size())) << c.what;
    }
}

// The owner's `songs`: each kind listed, in any letter case, in one name order.
TEST_F(ListDirectoriesTest, SongsAreTheKindsChosen)
{
    // Near misses stand among the songs: "flac" has no extension, notes.flac.txt ends in another
    // one, and .05.flac is dotted. Disc.flac is a folder, yet its name counts as a song.
    for (const char* name : { "A/01.mp3", "A/02.FLAC", "A/03.m4a", "A/04.ogg", "A/cover.jpg",
             "A/flac", "A/notes.flac.txt", "A/.05.flac", "A/Disc.flac/" })
        make("Music/" + std::string(name));
    struct Case {
        std::vector<std::string> kinds;
        std::vector<std::string> expected;
    };
    // The kinds are given in lower case and without a dot, and still match 02.FLAC. An empty set
    // of kinds means no songs, not every file.
    const Case cases[] = {
        { { "mp3" }, { "01.mp3" } },
        { { "flac" }, { "02.FLAC", "Disc.flac" } },
        { { "mp3", "flac", "m4a" }, { "01.mp3", "02.FLAC", "03.m4a", "Disc.flac" } },
        { { "wav", "au" }, {} },
        { {}, {} },
    };
    for (const Case& c : cases) {
        SetSongExtensions(c.kinds);
        // Empty in each round, so the first call has to make the list even when no song matches;
        // the cover call below then reuses it.
        std::unique_ptr<StringList> list;
        EXPECT_EQ(ListDirectories(list, "C:\\MUSIC\\A\\", 2), int32_t(c.expected.size()));
        EXPECT_EQ(contents(*list), c.expected) << testing::PrintToString(c.kinds);
        // Covers stay the .jpg pictures whatever the songs are.
        EXPECT_EQ(ListDirectories(list, "C:\\MUSIC\\A\\", 1), 1);
    }
    // The setting outlives this test, and the other tests count on .mp3 songs.
    SetSongExtensions({ "mp3" });
}

TEST_F(ListDirectoriesTest, MakesAListWhenHandedNone)
{
    // Two empty pointers, because a list made by the first call would hide whether a missing
    // folder also gets one.
    std::unique_ptr<StringList> found, empty;
    make("music/Album/song.mp3");
    EXPECT_EQ(ListDirectories(found, "C:\\MUSIC\\Album\\", 2), 1);
    // ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(contents(*found), std::vector<std::string> { "song.mp3" });
    // A folder that does not exist gives 0 and an empty list, so a caller can use the list without
    // a null check.
    EXPECT_EQ(ListDirectories(empty, "C:\\MUSIC\\Nothing\\", 2), 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Count(), 0);
}

TEST_F(ListDirectoriesTest, SecondCallReplacesTheNames)
{
    make("Music/One/a.mp3");
    make("Music/One/b.mp3");
    make("Music/Two/c.mp3");
    std::unique_ptr<StringList> list;
    EXPECT_EQ(ListDirectories(list, "C:\\MUSIC\\One\\", 2), 2);
    // Only an address to compare with; the unique_ptr keeps ownership. The second call must refill
    // the same object, not swap in a new one, and leave neither a.mp3 nor b.mp3 behind.
    StringList* first = list.get();
    EXPECT_EQ(ListDirectories(list, "C:\\MUSIC\\Two\\", 2), 1);
    EXPECT_EQ(list.get(), first);
    EXPECT_EQ(contents(*list), std::vector<std::string> { "c.mp3" });
}

// The jukebox joins the root, a folder name and a file name into the path it plays.
TEST_F(ListDirectoriesTest, NamesFoundJoinIntoPathsThatExist)
{
    make("music/Artist - Album/01 Song.MP3");
    const std::string music_path = "C:\\MUSIC\\";
    std::unique_ptr<StringList> albums, songs;
    // Both counts are asserted because element 0 is read right after. Names come back bare,
    // without folder or trailing backslash, so the caller adds the separators.
    ASSERT_EQ(ListDirectories(albums, music_path, 0), 1);
    ASSERT_EQ(ListDirectories(songs, music_path + (*albums)[0] + "\\", 2), 1);
    const std::string path
        = orvex_map_path((music_path + (*albums)[0] + "\\" + (*songs)[0]).c_str());
    // The path asked for says MUSIC and the folder is called music: the mapped path must carry the
    // spelling on disk.
    EXPECT_EQ(path, (root / "music/Artist - Album/01 Song.MP3").string());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

} // namespace
