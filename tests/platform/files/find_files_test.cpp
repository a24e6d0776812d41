/*
 * Runs the Win32 file search calls against a real folder tree that stands in for drive C:. Each
 * test first creates its entries below root, then searches with Windows patterns and compares
 * names, attributes and order. Most go through search, which walks one handle from the first entry
 * to its close; the tests on handles and failures call the API directly.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_drive.h"
#include "win32_files.h"

namespace {

// The defaulted comparison lets whole result lists be compared at once, so a wrong order fails as
// well as a wrong name or attribute.
struct Found {
    std::string name;
    DWORD attributes;
    bool operator==(const Found&) const = default;
};

// Every entry a search delivers, in order; empty when FindFirstFileA finds none.
std::vector<Found> search(const std::string& pattern)
{
    std::vector<Found> found;
    WIN32_FIND_DATAA data;
    HANDLE handle = FindFirstFileA(pattern.c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE)
        return found;
    // FindFirstFileA has already filled data with the first entry, so it is stored before the next
    // one is asked for.
    do
        found.push_back({ data.cFileName, data.dwFileAttributes });
    while (FindNextFileA(handle, &data));
    EXPECT_EQ(FindClose(handle), TRUE);
    return found;
}

std::vector<std::string> names(const std::vector<Found>& found)
{
    std::vector<std::string> result;
    for (const Found& f : found)
        result.push_back(f.name);
    return result;
}

class FindFiles : public TempDrive { };

TEST_F(FindFiles, PatternsMatchWithoutRegardToCaseInUpperCaseOrder)
{
    // A trailing slash makes a folder. x.mp3 is one, to show that patterns match folders as well
    // as files.
    for (const char* entry : { "a.mp3", "B.MP3", "c.mp3x", "d.jpg", "e.JPG", "noext", ".hidden.mp3",
             "_under.mp3", "Sub/", "x.mp3/" })
        make(std::string("Music/Album/") + entry);
    struct Case {
        const char* pattern;
        std::vector<std::string> expected;
    };
    // The order is that of the upper-cased names: "_" comes after "Z" in ASCII, so _under.mp3
    // follows x.mp3, though it would come before "a" in lower case. "*.*" and "noext.*" also match
    // a name without a dot, while "*.mp3" does not take c.mp3x.
    const Case cases[] = {
        { "*",
            { ".", "..", ".hidden.mp3", "a.mp3", "B.MP3", "c.mp3x", "d.jpg", "e.JPG", "noext",
                "Sub", "x.mp3", "_under.mp3" } },
        { "*.*",
            { ".", "..", ".hidden.mp3", "a.mp3", "B.MP3", "c.mp3x", "d.jpg", "e.JPG", "noext",
                "Sub", "x.mp3", "_under.mp3" } },
        { "*.mp3", { ".hidden.mp3", "a.mp3", "B.MP3", "x.mp3", "_under.mp3" } },
        { "*.MP3", { ".hidden.mp3", "a.mp3", "B.MP3", "x.mp3", "_under.mp3" } },
        { "*.jpg", { "d.jpg", "e.JPG" } },
        { "?.mp3", { "a.mp3", "B.MP3", "x.mp3" } },
        { "*3x", { "c.mp3x" } },
        { "NOEXT", { "noext" } },
        { "noext.*", { "noext" } },
        { "*.wav", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(search(std::string("C:\\MUSIC\\ALBUM\\") + c.pattern)), c.expected)
            << c.pattern;
}

TEST_F(FindFiles, AttributesAreThoseWindowsWouldShow)
{
    make("Music/song.mp3", "12345");
    make("Music/.secret.mp3");
    make("Music/Album/");
    make("Music/.trash/");
    make("Music/locked.mp3");
    // Without any write permission the file has to show as read-only.
    chmod((root / "Music/locked.mp3").c_str(), 0444);
    const std::vector<Found> expected = {
        { ".", FILE_ATTRIBUTE_DIRECTORY },
        { "..", FILE_ATTRIBUTE_DIRECTORY },
        { ".secret.mp3", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN },
        { ".trash", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN },
        { "Album", FILE_ATTRIBUTE_DIRECTORY },
        { "locked.mp3", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY },
        { "song.mp3", FILE_ATTRIBUTE_ARCHIVE },
    };
    EXPECT_EQ(search("C:\\Music\\*"), expected);

    WIN32_FIND_DATAA data;
    HANDLE handle = FindFirstFileA("C:\\Music\\song.mp3", &data);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // Written just now: some time after 2020 in 100 ns steps since 1601.
    const uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32)
        | data.ftLastWriteTime.dwLowDateTime;
    EXPECT_GT(written, 132223104000000000ull);
    // A pattern without wildcards gives a single entry, so the next call fails; the handle is
    // still open and has to be closed.
    EXPECT_EQ(FindNextFileA(handle, &data), FALSE);
    EXPECT_EQ(FindClose(handle), TRUE);
}

TEST_F(FindFiles, DriveRootHasNoDotEntries)
{
    make("Music/");
    make("notes.txt");
    // The root lists neither "." nor "..", unlike the folders below it, and "C:*" without a
    // backslash means the same as "C:\*".
    EXPECT_EQ(names(search("C:\\*")), (std::vector<std::string> { "Music", "notes.txt" }));
    EXPECT_EQ(names(search("C:*")), (std::vector<std::string> { "Music", "notes.txt" }));
}

TEST_F(FindFiles, NothingFoundGivesInvalidHandle)
{
    make("Music/Empty/");
    make("Music/Album/song.mp3");
    // In turn: a missing folder, a folder where nothing matches, a path ending without a pattern,
    // a file used as a folder, a drive that is not set up, and an empty pattern.
    for (const char* pattern : { "C:\\MUSIC\\Missing\\*", "C:\\MUSIC\\Empty\\*.mp3",
             "C:\\MUSIC\\Album\\", "C:\\MUSIC\\Album\\song.mp3\\*", "D:\\*", "" }) {
        WIN32_FIND_DATAA data;
        EXPECT_EQ(FindFirstFileA(pattern, &data), INVALID_HANDLE_VALUE) << pattern;
    }
    WIN32_FIND_DATAA data;
    EXPECT_EQ(FindFirstFileA(nullptr, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFileA("C:\\MUSIC\\Album\\*", nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(FindFiles, StaleAndForeignHandlesAreRefused)
{
    make("Music/a.mp3");
    make("Music/b.mp3");
    WIN32_FIND_DATAA data;
    HANDLE handle = FindFirstFileA("C:\\MUSIC\\*.mp3", &data);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "a.mp3");
    EXPECT_EQ(FindClose(handle), TRUE);
    // A closed handle must be recognised as such, both for going on and for closing it a second
    // time.
    EXPECT_EQ(FindNextFileA(handle, &data), FALSE);
    EXPECT_EQ(FindClose(handle), FALSE);
    EXPECT_EQ(FindNextFileA(INVALID_HANDLE_VALUE, &data), FALSE);
    EXPECT_EQ(FindClose(INVALID_HANDLE_VALUE), FALSE);
    EXPECT_EQ(FindClose(nullptr), FALSE);
}

TEST_F(FindFiles, OnlyEntriesAWindowsPathCanReachAreDelivered)
{
    make("Music/Album/good.mp3");
    // A backslash is an ordinary character in a Linux name but a separator in a Windows path, so
    // this file could never be opened by the name delivered.
    make("Music/Album/AC\\DC.mp3");
    make("Music/Real/song.mp3");
    // A pipe is neither a regular file nor a folder, and the broken link below leads to nothing;
    // both match *.mp3 and must still be left out. A link to an existing folder counts as that
    // folder and can be searched through.
    ASSERT_EQ(mkfifo((root / "Music/Album/pipe.mp3").c_str(), 0600), 0);
    std::filesystem::create_symlink(root / "Music/nowhere", root / "Music/Album/broken.mp3");
    std::filesystem::create_directory_symlink(root / "Music/Real", root / "Music/Linked");
    EXPECT_EQ(names(search("C:\\MUSIC\\ALBUM\\*.mp3")), (std::vector<std::string> { "good.mp3" }));
    EXPECT_EQ(
        search("C:\\MUSIC\\L*"), (std::vector<Found> { { "Linked", FILE_ATTRIBUTE_DIRECTORY } }));
    EXPECT_EQ(names(search("C:\\MUSIC\\LINKED\\*.mp3")), (std::vector<std::string> { "song.mp3" }));
}

TEST_F(FindFiles, Utf8NamesPassThroughAsBytes)
{
    make("Music/Bj\xC3\xB6rk/J\xC3\xB3ga.MP3");
    EXPECT_EQ(
        names(search("C:\\MUSIC\\*")), (std::vector<std::string> { ".", "..", "Bj\xC3\xB6rk" }));
    // The ASCII letters differ in case, but the two bytes of the ö are the same as in the name on
    // disk.
    EXPECT_EQ(names(search("C:\\MUSIC\\BJ\xC3\xB6RK\\*.mp3")),
        (std::vector<std::string> { "J\xC3\xB3ga.MP3" }));
}

TEST_F(FindFiles, RelativePatternsSearchTheCurrentFolder)
{
    make("Work/addons/zwav.so");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root / "Work");
    const std::vector<std::string> in_folder = names(search("ADDONS\\*.SO"));
    const std::vector<std::string> here = names(search("*"));
    // The current folder belongs to the whole process, so it is put back before anything is
    // checked.
    std::filesystem::current_path(before);
    EXPECT_EQ(in_folder, (std::vector<std::string> { "zwav.so" }));
    EXPECT_EQ(here, (std::vector<std::string> { ".", "..", "addons" }));
}

} // namespace
