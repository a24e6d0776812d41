// The music library with tags: songs made by real encoders (lame, flac, ffmpeg) with
// their tags and pictures, read through TagLib into names, a cover and the tag cache;
// the scan and the watcher over a scratch drive.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "code_width.h"
#include "covers.h"
#include "freeimage.h"
#include "headless/inspect.h"
#include "jukebase.h"
#include "library_scan.h"
#include "tags.h"
#include "temp_drive.h"
#include "watcher.h"

namespace fs = std::filesystem;

// GoogleTest finds this by argument-dependent lookup, so it stands outside the unnamed namespace
// below. It makes a failed comparison show the fields of the tags, not raw bytes.
void PrintTo(const SongTags& t, std::ostream* out)
{
    *out << "{" << t.artist << "|" << t.album_artist << "|" << t.album << "|" << t.title << "|"
         << t.track << "|" << t.disc << "|" << t.picture << "}";
}

namespace {

// ASSERT_EQ returns from this helper alone, so after a failed command the caller still runs its
// next one. The tool's own output is dropped, and the failure message carries the command instead.
void Shell(const std::string& command)
{
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Bytes(const fs::path& path)
{
    std::ostringstream out;
    out << std::ifstream(path, std::ios::binary).rdbuf();
    return out.str();
}

// Songs and pictures made once for the whole suite.
class Made : public ::testing::Environment {
public:
    // Order matters here: the tone and the pictures come first, because the encoders further down
    // take them as input.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/orvex-tags-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string d = dir.string() + "/";
        Shell("sox -n -r 44100 -c 2 -b 16 " + d + "tone.wav synth 0.3 sine 440");
        Shell("convert -size 40x30 xc:red " + d + "red.png");
        Shell("convert -size 30x30 xc:blue " + d + "blue.jpg");
        // 16 bits a channel, with alpha, as ImageMagick writes a gradient.
        Shell("convert -size 40x40 gradient:'#ff0000'-'#f80000' PNG64:" + d + "deep.png");
        // lame reads its tags in the locale's character set; CI may have none.
        Shell("LC_ALL=C.UTF-8 lame --quiet --ta 'Ann Artist' --tl 'First Album' --tt 'Song Ä' "
              "--tn 3/12 --tv TPOS=2/2 --tv 'TPE2=The Band' --ti "
            + d + "red.png " + d + "tone.wav " + d + "id3.mp3");
        // No tags and no picture: reading this song must still succeed, with every field at its
        // default.
        Shell("lame --quiet " + d + "tone.wav " + d + "bare.mp3");
        // The picture argument separates its fields with "|", which the shell would take for a
        // pipe, hence the single quotes. The leading 3 is FLAC's picture type for a front cover.
        Shell("flac --silent -f --tag=ARTIST=Flac\\ Artist --tag=ALBUM=Lossless --tag=TITLE=Wave "
              "--tag=TRACKNUMBER=7 --tag=DISCNUMBER=1/3 --picture='3|image/jpeg|||"
            + d + "blue.jpg' " + d + "tone.wav -o " + d + "tagged.flac");
        // Both inputs are mapped, the tone as audio and the picture as an attached video stream.
        // "-c:v copy" embeds the PNG without encoding it again, which lets a test compare the
        // bytes read back with red.png.
        Shell("ffmpeg -v quiet -y -i " + d + "tone.wav -i " + d
            + "red.png -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic "
              "-metadata artist='M4A Artist' -metadata album=Store -metadata title=Bought "
              "-metadata track=5/9 -metadata disc=2 "
            + d + "store.m4a");
        std::ofstream(d + "garbage.mp3", std::ios::binary) << std::string(3000, '\xff');
        // A picture that says it is a PNG and is not one, embedded.
        std::ofstream(d + "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n"
                                                          << std::string(200, '\x07');
        Shell("lame --quiet --tt Broken --ti " + d + "broken.png " + d + "tone.wav " + d
            + "broken.mp3");
    }
    void TearDown() override { fs::remove_all(dir); }
    // Static, so tests reach it without the instance. It is empty until SetUp has run, so it must
    // not be used while globals are being initialised.
    static inline fs::path dir;
};

// The variable exists to make the registration run during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto* const made = ::testing::AddGlobalTestEnvironment(new Made);

TEST(Tags, ReadFromEachFormatWithItsPicture)
{
    struct Case {
        const char* file;
        SongTags tags;
        const char* picture; // the file whose bytes are embedded; "" none
    };
    const Case cases[] = {
        { "id3.mp3", { "Ann Artist", "The Band", "First Album", "Song Ä", 3, 2, true }, "red.png" },
        { "tagged.flac", { "Flac Artist", "", "Lossless", "Wave", 7, 1, true }, "blue.jpg" },
        { "store.m4a", { "M4A Artist", "", "Store", "Bought", 5, 2, true }, "red.png" },
        { "bare.mp3", {}, "" },
    };
    for (const Case& c : cases) {
        // Fresh for every song, so that a field the reader leaves alone cannot keep the value of
        // the song before.
        SongTags tags;
        EXPECT_TRUE(ReadSongTags((Made::dir / c.file).string(), tags)) << c.file;
        EXPECT_EQ(tags, c.tags) << c.file;
        std::string bytes;
        // An empty picture name in the table means the read must fail; another name means it must
        // succeed and give that file's exact bytes.
        EXPECT_EQ(ReadEmbeddedPicture((Made::dir / c.file).string(), bytes), *c.picture != 0)
            << c.file;
        if (*c.picture) {
            EXPECT_EQ(bytes, Bytes(Made::dir / c.picture)) << c.file;
        }
    }
    SongTags none;
    EXPECT_FALSE(ReadSongTags((Made::dir / "missing.mp3").string(), none));
    std::string bytes;
    EXPECT_FALSE(ReadEmbeddedPicture((Made::dir / "garbage.mp3").string(), bytes));
    EXPECT_TRUE(bytes.empty());
}

// The album artist is the last parameter because few cases need it, although it is the second
// field of SongTags. The picture flag is always false here.
SongTags Tagged(const char* artist, const char* album, const char* title, int32_t track,
    int32_t disc = 0, const char* album_artist = "")
{
    return { artist, album_artist, album, title, track, disc, false };
}

std::vector<std::string> Files(const AlbumNames& album)
{
    std::vector<std::string> files;
    for (const Track& song : album.songs)
        files.push_back(song.file);
    return files;
}

// Tags and files are matched by position: tags[i] belongs to files[i]. The folder's name supplies
// the artist and title wherever the tags give none or disagree.
TEST(AlbumNames, TagsFirstThenNames)
{
    const std::string folder = "05 - Folder Artist - Folder Album";
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::vector<SongTags> tags;
        const char* artist;
        const char* title;
        // The expected files after sorting; titles below runs parallel to it, not to the input
        // files.
        std::vector<std::string> order;
        std::vector<std::string> titles;
    };
    // In the second case d and e are both disc 1 track 2, so their names decide. b is on disc 1
    // without a track and follows them, then come c (disc 2 track 1) and a (disc 2 track 2).
    const Case cases[] = {
        { "untagged songs keep the names and the listing's order", { "01 - B.mp3", "02 - A.mp3" },
            { {}, {} }, "Folder Artist", "Folder Album", { "01 - B.mp3", "02 - A.mp3" },
            { "B", "A" } },
        { "disc, then track, then name; a song without a number last",
            { "a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3" },
            { Tagged("X", "Al", "t1", 2, 2), Tagged("X", "Al", "t2", 0, 1),
                Tagged("X", "Al", "t3", 1, 2), Tagged("X", "Al", "t4", 2, 1),
                Tagged("X", "Al", "t5", 2, 1) },
            "X", "Al", { "d.mp3", "e.mp3", "b.mp3", "c.mp3", "a.mp3" },
            { "t4", "t5", "t2", "t3", "t1" } },
        { "several artists keep the folder's artist; a missing title is the file's",
            { "01 - One.mp3", "02 - Two.mp3" },
            { Tagged("P", "Hits", "", 1), Tagged("Q", "Hits", "Zwei", 2) }, "Folder Artist", "Hits",
            { "01 - One.mp3", "02 - Two.mp3" }, { "One", "Zwei" } },
        { "the album artist names a compilation", { "1.mp3", "2.mp3" },
            { Tagged("P", "Hits", "a", 1, 0, "Various"),
                Tagged("Q", "Hits", "b", 2, 0, "Various") },
            "Various", "Hits", { "1.mp3", "2.mp3" }, { "a", "b" } },
        { "albums that differ keep the folder's title; blanks are no tag", { "1.mp3", "2.mp3" },
            { Tagged("X  ", "One", " ", 1), Tagged("", "Two", "b", 2) }, "X", "Folder Album",
            { "1.mp3", "2.mp3" }, { "", "b" } },
    };
    for (const Case& c : cases) {
        const AlbumNames album = NamesFromTags(folder, c.files, c.tags);
        EXPECT_EQ(album.artist, c.artist) << c.what;
        EXPECT_EQ(album.title, c.title) << c.what;
        EXPECT_EQ(Files(album), c.order) << c.what;
        std::vector<std::string> titles;
        for (const Track& song : album.songs)
            titles.push_back(song.title);
        EXPECT_EQ(titles, c.titles) << c.what;
    }
    // "1.mp3" has no name left once its number goes: the empty title the card would show.
}

TEST(CoverChoice, AsOwnersNameThem)
{
    // The two albums differ in the last field of their song alone, the one that says it carries a
    // picture.
    AlbumNames with_picture { "A", "B", { { "01.mp3", "t", "A", 0, 1, true } } };
    AlbumNames without { "A", "B", { { "01.mp3", "t", "A", 0, 1, false } } };
    using From = CoverChoice::From;
    struct Case {
        std::vector<std::string> pictures;
        const AlbumNames* album;
        CoverChoice chosen;
    };
    // A picture named cover or folder wins over the song's own, whatever the letter case, and
    // folder.jpeg wins over front.png. Failing such a name the song's picture is taken, and
    // without one the first file listed. "covers.jpg" is chosen for being first, and an album with
    // nothing gets the default choice.
    const Case cases[] = {
        { { "back.jpg", "Cover.JPG" }, &with_picture, { From::file, "Cover.JPG" } },
        { { "back.jpg", "front.png", "folder.jpeg" }, &without, { From::file, "folder.jpeg" } },
        { { "back.jpg", "scan.png" }, &with_picture, { From::song, "01.mp3" } },
        { { "back.jpg", "scan.png" }, &without, { From::file, "back.jpg" } },
        { { "covers.jpg", "folder.gif" }, &without, { From::file, "covers.jpg" } },
        { {}, &without, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseCover(c.pictures, *c.album), c.chosen)
            << testing::PrintToString(c.pictures);
}

class TagCacheTest : public TempDrive {
protected:
    std::string cache_file() const { return (root / "cache" / "orvex" / "tags.tsv").string(); }
    // Opening the stream truncates the file, so a second call replaces the earlier text instead of
    // adding to it.
    void write_cache(const std::string& text)
    {
        fs::create_directories(root / "cache" / "orvex");
        std::ofstream(cache_file(), std::ios::binary) << text;
    }
};

// Kept tags answer for an unchanged file without reading it: the path named here has no
// file at all.
TEST_F(TagCacheTest, KeptTagsAnswerWhileTheFileIsUnchanged)
{
    // A header line, then one record a line with tab-separated fields. Backslashes, tabs and
    // newlines inside a field are escaped, so a stored path doubles its backslashes. One record
    // counts: "bad line" has no fields, the next has an x in place of a number, and the last lacks
    // its closing newline.
    write_cache("orvex tags 1\n"
                "C:\\\\MUSIC\\\\A\\\\01.mp3\t100\t200\t1\t4\t1\tArt\\tist\t\tAl\\\\bum\tTi\\ntle\n"
                "bad line\n"
                "C:\\MUSIC\\A\\02.mp3\t100\tx\t0\t0\t0\t\t\t\t\n"
                "C:\\MUSIC\\A\\03.mp3\t1\t2\t0\t0\t0\t\t\t\tTorn");
    TagCache cache(cache_file());
    EXPECT_EQ(cache.Size(), 1u);
    // The parentheses around the expected value keep the macro from splitting the braces at their
    // commas.
    EXPECT_EQ(cache.TagsOf("C:\\MUSIC\\A\\01.mp3", { 100, 200 }),
        (SongTags { "Art\tist", "", "Al\\bum", "Ti\ntle", 4, 1, true }));
    // Another size or time: read again (there is nothing to read).
    EXPECT_EQ(cache.TagsOf("C:\\MUSIC\\A\\01.mp3", { 100, 201 }), SongTags {});
}

TEST_F(TagCacheTest, SavedWholeAndReadBack)
{
    fs::create_directories(root / "Music" / "A");
    fs::copy(Made::dir / "id3.mp3", root / "Music" / "A" / "01.mp3");
    fs::copy(Made::dir / "tagged.flac", root / "Music" / "A" / "02.flac");
    SongTags first, second;
    {
        TagCache cache(cache_file());
        // The stamps are invented numbers, not those of the copied files. TagsOf goes by the stamp
        // it is handed, so the test decides when a song counts as changed.
        first = cache.TagsOf("C:\\MUSIC\\A\\01.mp3", { 1, 2 });
        second = cache.TagsOf("C:\\MUSIC\\A\\02.flac", { 3, 4 });
        EXPECT_EQ(first.title, "Song Ä");
        ASSERT_TRUE(cache.Save());
    }
    // The process id is part of the temporary name; none of that name may be left beside the cache
    // after a save.
    EXPECT_FALSE(fs::exists(cache_file() + ".tmp" + std::to_string(getpid())));
    // The songs change on disk; the stamps asked for stay, so the kept tags answer.
    fs::remove_all(root / "Music");
    // With the songs gone from the drive, equal tags can come from nowhere but the saved file.
    TagCache again(cache_file());
    EXPECT_EQ(again.TagsOf("C:\\MUSIC\\A\\01.mp3", { 1, 2 }), first);
    const auto written = fs::last_write_time(cache_file());
    // This cache loaded two records but was asked for one, so the save has something to drop and
    // must write the file anew.
    ASSERT_TRUE(again.Save());
    // Only songs asked for are kept: 02.flac is gone from the file.
    EXPECT_NE(fs::last_write_time(cache_file()), written);
    EXPECT_EQ(TagCache(cache_file()).Size(), 1u);
    // Nothing changed: nothing written.
    TagCache third(cache_file());
    // The one record kept is asked for with the stamp it was stored under, which leaves the save
    // nothing to change.
    third.TagsOf("C:\\MUSIC\\A\\01.mp3", { 1, 2 });
    const auto before = fs::last_write_time(cache_file());
    ASSERT_TRUE(third.Save());
    EXPECT_EQ(fs::last_write_time(cache_file()), before);

    // Cut anywhere in its last record, the file still gives every record before it.
    TagCache two(cache_file());
    two.TagsOf("C:\\MUSIC\\A\\01.mp3", { 1, 2 });
    // This path has no file, yet it gets a record, which gives the file the two records the cuts
    // below need.
    two.TagsOf("C:\\MUSIC\\A\\09.mp3", { 5, 6 });
    ASSERT_TRUE(two.Save());
    const std::string whole = Bytes(cache_file());
    // Starting at size - 2 steps over the final newline, so the search finds the one that ends the
    // record before. For "h\na\nb\n", six bytes long, it starts at 4, finds 3 and gives 4, where
    // "b" begins.
    const size_t last = whole.rfind('\n', whole.size() - 2) + 1;
    // The first cut removes the last record completely and the final one takes just its newline.
    // Even that record must not count, since without the newline it may be incomplete.
    for (size_t cut = last; cut < whole.size(); ++cut) {
        write_cache(whole.substr(0, cut));
        EXPECT_EQ(TagCache(cache_file()).Size(), 1u) << cut;
    }
}

class ScanTest : public TempDrive { };

TEST_F(ScanTest, SongsInTheirOrderWithNamesAndCover)
{
    const fs::path album = root / "Music" / "01 - Folder Artist - Folder Album";
    fs::create_directories(album);
    fs::copy(Made::dir / "id3.mp3", album / "a.mp3");
    fs::copy(Made::dir / "tagged.flac", album / "b.flac");
    fs::copy(Made::dir / "bare.mp3", album / "04 - Plain.MP3");
    fs::copy(Made::dir / "blue.jpg", album / "back.jpg");
    fs::copy(Made::dir / "red.png", album / "scan.png");
    // A folder without songs still has to appear as an album, with an empty song list.
    make("Music/02 - Empty/notes.txt");
    // This setting outlives the scan and the test, so the last line of the test puts it back to
    // mp3 alone.
    SetSongExtensions({ "mp3", "flac" });
    // The copies were written a moment ago and would count as still being copied. A scan time ten
    // settle periods ahead makes them old enough without waiting.
    const uint64_t later = FileTimeNow() + 10 * SettleTicks;

    // Without a cache no tags are read: the order is that of the file names, and the cover falls
    // to back.jpg because no song is known to hold a picture.
    const LibraryScan names = ScanLibrary("C:\\MUSIC\\", nullptr, later);
    ASSERT_EQ(names.albums.size(), 2u);
    EXPECT_EQ(names.albums[0].names.artist, "Folder Artist");
    EXPECT_EQ(Files(names.albums[0].names),
        (std::vector<std::string> { "04 - Plain.MP3", "a.mp3", "b.flac" }));
    EXPECT_EQ(names.albums[0].cover, (CoverChoice { CoverChoice::From::file, "back.jpg" }));
    EXPECT_TRUE(names.albums[1].names.songs.empty());

    TagCache cache("");
    const LibraryScan tags = ScanLibrary("C:\\MUSIC\\", &cache, later);
    ASSERT_EQ(tags.albums.size(), 2u);
    const Album& first = tags.albums[0];
    // Disc 1 track 7, disc 2 track 3, then the untagged song.
    EXPECT_EQ(
        Files(first.names), (std::vector<std::string> { "b.flac", "a.mp3", "04 - Plain.MP3" }));
    EXPECT_EQ(first.names.songs[0].title, "Wave");
    EXPECT_EQ(first.names.songs[2].title, "Plain");
    EXPECT_EQ(first.names.artist, "The Band"); // the album artist, where songs name two
    EXPECT_EQ(first.names.title, "Folder Album"); // two albums
    // Neither back.jpg nor scan.png has a cover's name, so the picture in the first song of the
    // sorted order wins. That song is b.flac once the tags are read.
    EXPECT_EQ(first.cover, (CoverChoice { CoverChoice::From::song, "b.flac" }));
    EXPECT_FALSE(tags.settling);
    SetSongExtensions({ "mp3" });
}

// A song whose last write is under a second old is being copied: left out until it is
// not.
TEST_F(ScanTest, ASongStillBeingWrittenWaits)
{
    make("Music/A/01.mp3");
    make("Music/A/02.mp3");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(root / "Music/A/01.mp3", now - std::chrono::seconds(5));
    fs::last_write_time(root / "Music/A/02.mp3", now - std::chrono::milliseconds(300));
    LibraryScan scan = ScanLibrary("C:\\MUSIC\\", nullptr, FileTimeNow());
    EXPECT_EQ(Files(scan.albums.at(0).names), std::vector<std::string> { "01.mp3" });
    EXPECT_TRUE(scan.settling);
    // The time is an argument, so moving it on by SettleTicks stands in for the wait. 02.mp3 was
    // 300 ms old and is now past the limit.
    scan = ScanLibrary("C:\\MUSIC\\", nullptr, FileTimeNow() + SettleTicks);
    EXPECT_EQ(Files(scan.albums.at(0).names), (std::vector<std::string> { "01.mp3", "02.mp3" }));
    EXPECT_FALSE(scan.settling);
}

class WatcherTest : public TempDrive {
protected:
    using Clock = std::chrono::steady_clock;
    // Waits up to `limit` for a report; when it came.
    std::optional<Clock::time_point> report(std::chrono::milliseconds limit)
    {
        // Reports are counted, not flagged, so one that came before this call is not lost. With
        // three reports and one seen it returns at once and marks all three as seen. The predicate
        // also guards against spurious wake-ups.
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, limit, [&] { return reports > seen; }))
            return std::nullopt;
        seen = reports;
        return at;
    }
    std::function<void()> callback()
    {
        // The callback captures this fixture and may run on another thread, so a watcher must be
        // gone before the fixture is. The tests ensure that by keeping their watcher in a local
        // variable.
        return [this] {
            std::lock_guard guard(lock);
            ++reports;
            at = Clock::now();
            changed.notify_all();
        };
    }
    // Guards reports, seen and at, which the callback and the waiting test share.
    std::mutex lock;
    std::condition_variable changed;
    int reports = 0, seen = 0;
    Clock::time_point at;
};

TEST_F(WatcherTest, ReportsACopyOnceItIsQuiet)
{
    // Made before the watcher starts, so this folder is not a change to report; the 300 ms of
    // silence below checks that.
    make("Music/Old/01.mp3");
    LibraryWatcher watcher((root / "Music").string(), callback());
    ASSERT_TRUE(watcher.Watching());
    EXPECT_FALSE(report(std::chrono::milliseconds(300)));

    // An album copied in, its song written in pieces for 1.5 s.
    fs::create_directories(root / "Staging");
    fs::create_directories(root / "Music" / "New");
    std::ofstream song(root / "Music" / "New" / "01.mp3", std::ios::binary);
    for (int piece = 0; piece < 4; ++piece) {
        // The flush sends each piece to the disk at once; otherwise the stream could hold it back
        // and the watcher would see fewer writes. The pauses leave half a second of quiet after
        // the last piece.
        song << std::string(4096, 'x') << std::flush;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    song.close();
    ASSERT_TRUE(report(std::chrono::milliseconds(2000)));
    // The scan then lists it: its last write is a second old.
    const LibraryScan scan = ScanLibrary("C:\\MUSIC\\", nullptr, FileTimeNow());
    ASSERT_EQ(scan.albums.size(), 2u);
    EXPECT_EQ(Files(scan.albums[0].names), std::vector<std::string> { "01.mp3" });

    // A song renamed inside an album folder watched from the start, and an album removed.
    fs::rename(root / "Music" / "Old" / "01.mp3", root / "Music" / "Old" / "02.mp3");
    EXPECT_TRUE(report(std::chrono::milliseconds(2000)));
    fs::remove_all(root / "Music" / "New");
    EXPECT_TRUE(report(std::chrono::milliseconds(2000)));
    // The music folder taken away and brought back.
    fs::rename(root / "Music", root / "Away");
    EXPECT_TRUE(report(std::chrono::milliseconds(2000)));
    // The folder's return gets a longer limit, 3.5 s, than changes inside a folder already
    // watched, which get 2 s.
    fs::rename(root / "Away", root / "Music");
    EXPECT_TRUE(report(std::chrono::milliseconds(3500)));
    // Shows that the album folder is watched again after the move, and not just the music folder
    // that came back.
    fs::copy(Made::dir / "bare.mp3", root / "Music" / "Old" / "03.mp3");
    EXPECT_TRUE(report(std::chrono::milliseconds(2000)));
}

TEST_F(WatcherTest, AFolderMadeLaterIsWatchedOnceThere)
{
    LibraryWatcher watcher((root / "Music").string(), callback());
    // Watching must already be true before this test has made anything under Music.
    EXPECT_TRUE(watcher.Watching());
    make("Music/A/01.mp3");
    EXPECT_TRUE(report(std::chrono::milliseconds(3500)));
    EXPECT_TRUE(FolderWatchable(root.string()));
    EXPECT_FALSE(FolderWatchable((root / "nowhere").string()));
}

} // namespace

namespace {

class CoverTest : public TempDrive {
protected:
    void SetUp() override
    {
        TempDrive::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on both
        // the headless graphics and FreeImage being ready.
        ASSERT_TRUE(orvex::headless::activate());
        // The library handle is tested first, so FreeImage is loaded once and reused by later
        // tests.
        ASSERT_TRUE(HFreeImage || FreeImage_TypeInit());
        // The tests share paths under C:\MUSIC\A, and a square kept from one test could otherwise
        // answer in the next.
        ForgetCovers();
    }
    // The colour in the middle of a square.
    static uint32_t Middle(HBITMAP square)
    {
        const orvex::Surface picture = orvex::headless::picture(square);
        // Row 60, column 60 of a square 120 pixels wide, index 7260. 0xDEAD marks a missing
        // picture and, masked or not, equals none of the colours expected below.
        return picture.pixels.empty() ? 0xDEAD : picture.pixels[60 * 120 + 60];
    }
};

// Holds the real FreeImage function while the counting one stands in its place. It must be set
// before the swap, or CountedMemoryLoad would call through null.
PFIBITMAP (*MemoryLoad)(FREE_IMAGE_FORMAT, FIMEMORY*, int) = nullptr;
int MemoryLoads = 0;
PFIBITMAP CountedMemoryLoad(FREE_IMAGE_FORMAT format, FIMEMORY* memory, int flags)
{
    ++MemoryLoads;
    return MemoryLoad(format, memory, flags);
}

// A picture's format is its content's, whatever its name says.
TEST_F(CoverTest, FilesByTheirContent)
{
    fs::create_directories(root / "Music" / "A");
    // The names are crossed on purpose, a PNG called .jpg and a JPEG called .png, so a loader that
    // trusts the extension would fail.
    fs::copy(Made::dir / "red.png", root / "Music" / "A" / "cover.jpg");
    fs::copy(Made::dir / "blue.jpg", root / "Music" / "A" / "front.png");
    fs::copy(Made::dir / "deep.png", root / "Music" / "A" / "folder.png");
    make("Music/A/bad.jpg", "not a picture");
    HBITMAP square = nullptr;
    EXPECT_TRUE(CoverSquare("C:\\MUSIC\\A\\cover.jpg", square));
    EXPECT_EQ(Middle(square), 0xFF0000u);
    EXPECT_TRUE(CoverSquare("C:\\MUSIC\\A\\front.png", square));
    // JPEG is lossy, so the top four bits of each channel are compared: 0x0000FE, for example,
    // still passes as 0x0000F0. The PNG above must match exactly.
    EXPECT_EQ(Middle(square) & 0xF0F0F0, 0x0000F0u);
    EXPECT_TRUE(CoverSquare("C:\\MUSIC\\A\\folder.png", square));
    // The gradient runs from FF to F8 in red, so its middle masks to F0 whichever row is sampled.
    EXPECT_EQ(Middle(square) & 0xF0F0F0, 0xF00000u);
    EXPECT_FALSE(CoverSquare("C:\\MUSIC\\A\\bad.jpg", square));
}

TEST_F(CoverTest, EmbeddedPicturesGoThroughTheCacheLikeFiles)
{
    fs::create_directories(root / "Music" / "A");
    for (const char* song : { "id3.mp3", "tagged.flac", "store.m4a", "bare.mp3", "broken.mp3" })
        fs::copy(Made::dir / song, root / "Music" / "A" / song);
    // FreeImage_LoadFromMemory is a pointer filled when the library is loaded, so the swap has to
    // wait until SetUp is done. The end of the test puts the real function back.
    MemoryLoad = FreeImage_LoadFromMemory;
    FreeImage_LoadFromMemory = CountedMemoryLoad;
    struct Case {
        const char* song;
        bool drawn;
        uint32_t middle;
    };
    // The last two fail for different reasons: bare.mp3 holds no picture, while broken.mp3 holds
    // one that cannot be decoded.
    const Case cases[] = {
        { "id3.mp3", true, 0xF00000 },
        { "tagged.flac", true, 0x0000F0 },
        { "store.m4a", true, 0xF00000 },
        { "bare.mp3", false, 0 },
        { "broken.mp3", false, 0 },
    };
    for (const Case& c : cases) {
        const std::string path = std::string("C:\\MUSIC\\A\\") + c.song;
        HBITMAP square = nullptr;
        MemoryLoads = 0;
        EXPECT_EQ(EmbeddedCoverSquare(path, square), c.drawn) << c.song;
        if (c.drawn) {
            EXPECT_EQ(Middle(square) & 0xF0F0F0, c.middle) << c.song;
            // Drawn again from the square kept, without a decode.
            const int loads = MemoryLoads;
            EXPECT_TRUE(EmbeddedCoverSquare(path, square));
            EXPECT_EQ(MemoryLoads, loads) << c.song;
        } else {
            // A failure must stay a failure when asked for again, and not turn into a kept square.
            EXPECT_FALSE(EmbeddedCoverSquare(path, square)) << c.song;
        }
    }
    // The song's picture and a picture file of the same path are kept apart.
    HBITMAP square = nullptr;
    // The path was drawn above as a song, so a shared key would wrongly answer here with its
    // square. Read as a picture file, an mp3 gives none.
    EXPECT_FALSE(CoverSquare("C:\\MUSIC\\A\\id3.mp3", square));
    FreeImage_LoadFromMemory = MemoryLoad;
}

} // namespace

namespace {

TEST(CodeWidth, TwoOrThreeDigitsOfAlbum)
{
    struct Case {
        int32_t digits;
        const char* code;
        bool read;
        int32_t album, track;
    };
    // A code is the album's digits followed by two for the track, so its length is four or five.
    // With three digits "12307" splits into album 123 and track 7; "0512" is too short there,
    // though valid with two. A letter makes the whole code unreadable.
    const Case cases[] = {
        { 2, "0512", true, 5, 12 },
        { 2, "9999", true, 99, 99 },
        { 2, "05123", false, 0, 0 },
        { 2, "05a2", false, 0, 0 },
        { 3, "00512", true, 5, 12 },
        { 3, "12307", true, 123, 7 },
        { 3, "99999", true, 999, 99 },
        { 3, "0512", false, 0, 0 },
    };
    for (const Case& c : cases) {
        // The width is a global setting that every call below depends on, so it has to be set
        // before the code is read.
        SetAlbumDigits(c.digits);
        int32_t album = 0, track = 0;
        EXPECT_EQ(ReadCode(c.code, album, track), c.read) << c.code;
        if (c.read) {
            EXPECT_EQ(album, c.album) << c.code;
            EXPECT_EQ(track, c.track) << c.code;
            // The way back must restore the leading zeros: album 5 and track 12 give "0512" at
            // width two and "00512" at width three.
            EXPECT_EQ(CodeOf(album, track), c.code);
        }
    }
    SetAlbumDigits(3);
    EXPECT_EQ(AlbumNumberText(7), "007");
    EXPECT_EQ(StopCode(), "99999");
    EXPECT_EQ(RandomSongsCode(), "00000");
    EXPECT_EQ(MaxAlbumCode(), 999);
    // A width of 7 is not accepted and gives two digits, hence codes of four. Padding sets a
    // minimum and never cuts, so album 123 keeps its three digits.
    SetAlbumDigits(7);
    EXPECT_EQ(CodeLength(), 4);
    EXPECT_EQ(AlbumNumberText(7), "07");
    EXPECT_EQ(AlbumNumberText(123), "123");
}

} // namespace
