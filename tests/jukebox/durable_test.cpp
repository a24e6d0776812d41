// What a crash or a power cut may leave of the jukebox's files: the state file written
// whole or not at all, the play log and the loudness cache torn at most in their last
// record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "durable.h"
#include "file_stamp.h"
#include "loudness.h"
#include "play_log.h"
#include "state_file.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own and byte-exact reading and writing, so that a test
// can cut a file at a chosen byte and compare what is left.
class Durable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time apart; the removal clears
        // what an earlier run with the same id left.
        dir_ = fs::temp_directory_path() / ("orvex-durable-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Read(const fs::path& path)
    {
        // Binary, so that no byte is translated. A file that cannot be opened reads as empty text.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void WriteText(const fs::path& path, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete when
        // this returns.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path dir_;
};

// Builds a state from n alone, so a test can tell which write it reads back by building it again.
// The remainders vary which parts are present: n = 7 is playing at 49 ms, has two queued songs of
// which the second is paid, 3 free credits and counters; n = 4 has no counters.
SavedState Sample(int32_t n)
{
    SavedState state;
    state.credits = n;
    state.playing = n % 3 != 0;
    if (state.playing) {
        state.current = { "0512", "C:\\MUSIC\\05 - Fifth\\12 - Song 12.mp3" };
        state.position_ms = n * 7;
    }
    for (int i = 0; i < n % 5; ++i)
        state.queue.push_back({ "010" + std::to_string(i + 1),
            "C:\\MUSIC\\a b\\" + std::to_string(n), (n + i) % 2 == 0 });
    // Half of the credits at most, since the decoder refuses more free credits than credits.
    state.free_credits = n / 2;
    // Set after the song is assigned above, because that assignment replaces the whole of current.
    state.current.paid = state.playing && n % 2 == 1;
    // The bookkeeping of a few days and the month's songs.
    if (n % 4 != 0) {
        state.counters.period = "2026-12-01";
        state.counters.days["2026-12-24"] = { n, 1, 2, 3, 4 };
        state.counters.days["2026-12-25"] = { 5, 0, n, 0, 9 };
        state.counters.month = "2026-12";
        state.counters.songs["C:\\MUSIC\\100% Hits\\01 - A.mp3"] = n;
    }
    return state;
}

TEST_F(Durable, StateFileKeepsEveryPathAndRefusesAnyTornOrForeignText)
{
    SavedState state = Sample(4);
    // Names a file system allows: spaces, per cent signs, line breaks, wildcards.
    state.queue = { { "0101", "C:\\MUSIC\\100% Hits\\01 - *What?*.mp3" },
        { "0102", "C:\\MUSIC\\Odd\nName\r\\x.mp3" }, { "9999", "C:\\MUSIC\\%0A\\y.mp3" } };
    const std::string text = EncodeState(state);
    SavedState read;
    ASSERT_TRUE(DecodeState(text, read));
    EXPECT_EQ(read, state);
    // Cut anywhere, it is no state file.
    for (size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_FALSE(DecodeState(text.substr(0, cut), read)) << "cut at " << cut;
    // In order: empty, no header, negative credits, a letter in a code, a playing song without a
    // path, a line after the end, another format number and a broken per cent escape.
    const char* const foreign[] = { "", "garbage\n", "orvex-state 1\ncredits -1\nend\n",
        "orvex-state 1\ncredits 1\nqueued 01x1 C:\\a\nend\n",
        "orvex-state 1\ncredits 1\nplaying 5 0101\nend\n",
        "orvex-state 1\ncredits 1\nend\nqueued 0101 C:\\a\n", "orvex-state 2\ncredits 1\nend\n",
        "orvex-state 1\ncredits 1\nqueued 0101 C:\\%G1\nend\n" };
    for (const char* text : foreign)
        EXPECT_FALSE(DecodeState(text, read)) << text;
    // A file from before paid songs and counters: songs free, no counters.
    ASSERT_TRUE(DecodeState(
        "orvex-state 1\ncredits 3\nplaying 5 0101 C:\\a\nqueued 0102 C:\\b\nend\n", read));
    EXPECT_EQ(read.credits, 3);
    EXPECT_FALSE(read.current.paid);
    ASSERT_EQ(read.queue.size(), 1u);
    EXPECT_FALSE(read.queue[0].paid);
    EXPECT_EQ(read.counters, Counters {});
    // In order: a count too few, a month of one digit, a negative count, the same day twice, a
    // month with a day in it and a song count that is no number.
    const char* const bad_counters[] = {
        "orvex-state 1\ncredits 1\nday 2026-12-25 1 2 3 4\nend\n",
        "orvex-state 1\ncredits 1\nday 2026-1-25 1 2 3 4 5\nend\n",
        "orvex-state 1\ncredits 1\nday 2026-12-25 1 2 3 4 -5\nend\n",
        "orvex-state 1\ncredits 1\nday 2026-12-25 1 2 3 4 5\nday 2026-12-25 1 2 3 4 5\nend\n",
        "orvex-state 1\ncredits 1\nmonth 2026-12-01\nend\n",
        "orvex-state 1\ncredits 1\nsong x C:\\a\nend\n",
        "orvex-state 1\ncredits 1\nfree_credits 2\nend\n", // more given than there are
    };
    for (const char* text : bad_counters)
        EXPECT_FALSE(DecodeState(text, read)) << text;
}

TEST_F(Durable, DamagedStateFileIsKeptAsideAndTheJukeboxStartsEmpty)
{
    const fs::path path = dir_ / "state";
    // One start of a real state and one text that never was a state. The second round also shows
    // that a .bad file already there is replaced.
    for (const std::string& damage :
        { EncodeState(Sample(7)).substr(0, 30), std::string("\x01\x02garbage") }) {
        WriteText(path, damage);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(LoadState(path), SavedState {});
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(path.string()), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(Read(path.string() + ".bad"), damage);
    }
    // A missing file is an ordinary first start and gives the empty state too.
    EXPECT_EQ(LoadState(dir_ / "none"), SavedState {});
}

// Killed at a random moment while it writes state after state, 200 times: what is read
// back is always a whole state, the last one written or the one under way.
TEST_F(Durable, StateFileSurvivesKillNineAtAnyMoment)
{
    // The orvex folder does not exist yet, so the first save has to create it.
    const fs::path path = dir_ / "orvex" / "state";
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        // Otherwise a round killed early would read the state of the round before.
        fs::remove(path);
        int acks[2];
        ASSERT_EQ(pipe(acks), 0);
        const int32_t first = round * 1000;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(acks[0]);
            for (int32_t n = first;; ++n) {
                // The number goes into the pipe only after SaveState has returned, so each number
                // the parent reads stands for a finished save. _exit leaves without running the
                // exit handlers inherited from the test program.
                if (!SaveState(path, Sample(n)))
                    _exit(1);
                if (write(acks[1], &n, sizeof n) != sizeof n)
                    _exit(1);
            }
        }
        // While the parent held a write end open, the reading loop below would never see the end
        // of the pipe.
        close(acks[1]);
        // Up to 20 ms, so the kill may come before the first save or after many.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can no longer change the file or the pipe.
        waitpid(child, &status, 0);
        int32_t last = -1, n = 0;
        while (read(acks[0], &n, sizeof n) == sizeof n)
            last = n;
        close(acks[0]);
        const SavedState read = LoadState(path);
        if (last < 0) {
            // Killed before the first write returned: nothing, or that one whole.
            EXPECT_TRUE(read == SavedState {} || read == Sample(first)) << "round " << round;
        } else {
            // If 5003 was the last number sent, the file holds 5003, or 5004 when the kill fell
            // after that save took effect but before its number was sent.
            EXPECT_TRUE(read == Sample(last) || read == Sample(last + 1))
                << "round " << round << ": read " << read.credits << ", last " << last;
        }
        EXPECT_FALSE(fs::exists(path.string() + ".bad")) << "round " << round;
    }
}

// A record that follows from n alone: n = 3 gives code 0103, "Title 3" and "background". n must
// stay below 900 for the code to keep four digits.
PlayRecord Record(int n)
{
    return { std::time_t(1700000000 + n), "0" + std::to_string(100 + n), "Artist", "Album",
        "Title " + std::to_string(n), 61.0, n % 2 == 0, n % 3 == 0 ? "background" : "paid" };
}

// A power cut during a record's write leaves any part of it: the records before stay,
// the torn one is skipped, and the next starts on a line of its own.
TEST_F(Durable, PlayLogTornAtAnyByteOfItsLastRecordKeepsTheOthers)
{
    const fs::path path = dir_ / "play.log";
    {
        // The inner scope closes the log before the file is read.
        PlayLog log;
        log.Open(path);
        for (int n = 1; n <= 3; ++n)
            log.Write(Record(n));
    }
    const std::string whole = Read(path);
    // The search starts before the final line break and so finds the one that ends record 2; the
    // next byte begins record 3.
    const size_t last = whole.rfind('\n', whole.size() - 2) + 1;
    ASSERT_EQ(whole.substr(last), PlayLog::Line(Record(3)) + "\n");
    // The first cut leaves nothing of record 3, the last one all of it but its line break.
    for (size_t cut = last; cut < whole.size(); ++cut) {
        WriteText(path, whole.substr(0, cut));
        {
            PlayLog log;
            log.Open(path);
            log.Write(Record(4));
        }
        bool readable = false, torn = false;
        const std::vector<std::string> lines = ReadWholeLines(path, readable, torn);
        ASSERT_TRUE(readable);
        // The log has ended the torn line before adding record 4, so the file no longer ends in
        // the middle of a line.
        EXPECT_FALSE(torn);
        std::vector<std::string> expected = { PlayLog::Line(Record(1)), PlayLog::Line(Record(2)) };
        if (cut > last)
            expected.push_back(whole.substr(last, cut - last)); // the torn part, a line of its own
        expected.push_back(PlayLog::Line(Record(4)));
        EXPECT_EQ(lines, expected) << "cut at " << cut;
    }
}

TEST_F(Durable, LoudnessCacheTornAtAnyByteKeepsTheOtherSongsAndDropsTheImpossible)
{
    // The songs are real files because the cache ties an entry to the size and time of its file.
    std::vector<std::string> songs;
    for (int n = 0; n < 3; ++n) {
        songs.push_back((dir_ / ("song " + std::to_string(n) + ".mp3")).string());
        std::ofstream(songs.back()) << "not really a song " << n;
    }
    const fs::path file = dir_ / "loudness.tsv";
    {
        LoudnessCache cache(file.string());
        for (int n = 0; n < 3; ++n)
            cache.Store(songs[n], { -20.0 - n, -3.0 });
    }
    const std::string whole = Read(file);
    ASSERT_FALSE(whole.empty());
    const size_t last = whole.rfind('\n', whole.size() - 2) + 1;
    for (size_t cut = last; cut < whole.size(); ++cut) {
        WriteText(file, whole.substr(0, cut));
        ::testing::internal::CaptureStderr();
        // The constructor reads the file and reports damage, so only it runs while stderr is
        // captured.
        LoudnessCache cache(file.string());
        const std::string said = ::testing::internal::GetCapturedStderr();
        int found = 0;
        for (const std::string& song : songs)
            found += cache.Find(song).has_value() ? 1 : 0;
        // The third song is lost at every cut, also when only the line break is missing: a line
        // without its end is not trusted.
        EXPECT_EQ(found, 2) << "cut at " << cut;
        // A cut exactly between two lines leaves a whole file, the one case without a message.
        EXPECT_EQ(said.empty(), cut == last) << said;
    }
    // A line no song can have (+182 dB of gain for a garbage loudness) is measured again.
    FileStamp stamp;
    ASSERT_TRUE(StampOfLocal(songs[0], stamp));
    // Size, time and path match the real song, so only the impossible loudness can be the reason
    // to refuse the line.
    WriteText(file,
        std::to_string(stamp.size) + "\t" + std::to_string(stamp.written * 100) + "\t-200\t-3\t"
            + songs[0] + "\n");
    LoudnessCache cache(file.string());
    EXPECT_FALSE(cache.Find(songs[0]).has_value());
    // Very quiet but possible values are accepted, and the gain is held to its limit.
    EXPECT_LE(GainFor({ -60.0, -40.0 }), MaxGainDb);
}

TEST_F(Durable, FileStampsTakeWildcardsAsCharacters)
{
    for (const char* name : { "a*.mp3", "a?.mp3", "[a].mp3" }) {
        const fs::path path = dir_ / name;
        // The name written twice makes 12 bytes for a*.mp3, against 28 in ab.mp3, so the size
        // shows which file was stamped. As a pattern, a*.mp3 or a?.mp3 would match ab.mp3 as well.
        std::ofstream(path) << name << name;
        std::ofstream(dir_ / "ab.mp3") << "another file of another size";
        FileStamp stamp;
        ASSERT_TRUE(StampOfLocal(path.string(), stamp)) << name;
        EXPECT_EQ(stamp.size, 2 * std::string(name).size()) << name;
    }
    FileStamp stamp;
    // No file is named just "a", and the longer names beginning with it must not count.
    EXPECT_FALSE(StampOfLocal((dir_ / "a").string(), stamp));
    EXPECT_FALSE(StampOfLocal(dir_.string(), stamp)) << "a folder is no file";
}

} // namespace
