/*
 * Feeds settings text to ParseSettings, or a path to ReadSettings, and checks two results: the
 * Settings that come back and the messages written to the stream passed in. That stream is a
 * string here, so an empty one shows the text was accepted in silence. The tests go from defaults
 * through good and bad lines to the places the file is looked for, and end with the example file.
 * Schedule lines are also followed further, into the lookups by minute and date that use them. The
 * environment variables, the time zone and the owner clock belong to the whole process, so a test
 * that depends on one sets it before calling the code under test.
 */
#include "owner.h"
#include "settings.h"
#include "win32.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>

namespace {

// One row of the table of bad input: the text to parse and the words to look for. The words are
// searched for as a substring, so a row may quote the whole message with its file and line, or
// just the part that matters.
struct Case {
    const char* text;
    const char* report; // a piece of what stderr says; "" for nothing
};

// Pins the defaults. A change to any of these values changes how a jukebox behaves when its owner
// has set nothing.
TEST(Settings, NoFileAndEmptyFileAreTheDescribedJukebox)
{
    // Both calls write to this one stream, so the single check at the end covers the missing file
    // as well as the text with only a comment in it.
    std::ostringstream errors;
    const Settings none = ReadSettings("/nonexistent/orvex.conf", errors);
    const Settings empty = ParseSettings("# nothing set\n\n", "orvex.conf", errors);
    for (const Settings& s : { none, empty }) {
        EXPECT_FALSE(s.loudness);
        EXPECT_EQ(s.attract_after, 0);
        EXPECT_EQ(s.volume, 0.0);
        EXPECT_EQ(s.credits, 0);
        EXPECT_EQ(s.stop_code, Allowed::Everyone);
        EXPECT_TRUE(s.random_code);
        EXPECT_TRUE(s.play_log.empty());
        EXPECT_EQ(s.random_no_repeat, 0);
        EXPECT_FALSE(s.strip_detail);
        // Zero stands for no key, the same value KeyFromName gives for a name it does not know.
        EXPECT_EQ(s.staff_key, 0u);
        EXPECT_EQ(s.volume_keys, Allowed::Everyone);
        EXPECT_FALSE(s.no_duplicates);
        EXPECT_EQ(s.max_waiting, 0);
        EXPECT_EQ(s.volume_min, -40.0);
        EXPECT_EQ(s.volume_max, 0.0);
        EXPECT_TRUE(s.schedule.empty());
        EXPECT_FALSE(s.bookkeeping);
        EXPECT_EQ(s.songs, std::vector<std::string> { "mp3" });
        EXPECT_FALSE(s.names_from_tags);
        EXPECT_EQ(s.album_digits, 2);
        EXPECT_FALSE(s.web);
        EXPECT_EQ(s.web_listen, "127.0.0.1:8080");
        EXPECT_TRUE(s.web_cert.empty());
    }
    // A missing file is a normal way to run, so it must not produce a message.
    EXPECT_EQ(errors.str(), "");
}

TEST(Settings, StaffFairPlayAndTheScheduleAreRead)
{
    std::ostringstream errors;
    // The settings here have to agree with each other or the stream would not stay empty: -12 lies
    // between -30 and -6, and the schedule line for credits needs the coin_key. The capital in
    // "Staff" and the unit in "-6 dB" are there to show that both are accepted.
    const Settings s = ParseSettings("staff_key = F9\n"
                                     "stop_code = staff\n"
                                     "volume_keys = Staff\n"
                                     "no_duplicates = on\n"
                                     "max_waiting = 10\n"
                                     "volume_min = -30\n"
                                     "volume_max = -6 dB\n"
                                     "volume = -12\n"
                                     "coin_key = C\n"
                                     "schedule = 22:00-02:00 volume -20\n"
                                     "schedule = 17:00-19:00 credits 2\n"
                                     "schedule = 00:00-24:00 attract_after 600\n"
                                     "bookkeeping = on\n",
        "orvex.conf", errors);
    EXPECT_EQ(errors.str(), "");
    // Virtual key codes of the function keys are consecutive, so F9 is eight past F1.
    EXPECT_EQ(s.staff_key, VK_F1 + 8);
    EXPECT_EQ(s.stop_code, Allowed::Staff);
    EXPECT_EQ(s.volume_keys, Allowed::Staff);
    EXPECT_TRUE(s.no_duplicates);
    EXPECT_EQ(s.max_waiting, 10);
    EXPECT_EQ(s.volume_min, -30.0);
    EXPECT_EQ(s.volume_max, -6.0);
    EXPECT_TRUE(s.bookkeeping);
    using S = ScheduleLine::Setting;
    // Times are kept as minutes from midnight, in the order of the lines. 22:00-02:00 becomes 1320
    // to 120, and a start greater than its end is what marks a span across midnight. 24:00 is
    // accepted as an end and becomes 1440.
    const std::vector<ScheduleLine> expected = { { 22 * 60, 2 * 60, S::Volume, -20 },
        { 17 * 60, 19 * 60, S::Credits, 2 }, { 0, 24 * 60, S::AttractAfter, 600 } };
    EXPECT_EQ(s.schedule, expected);
    // Across midnight, the end not included; the last line that applies wins.
    const struct {
        int32_t minute;
        std::optional<double> volume;
    } times[]
        = { { 21 * 60 + 59, {} }, { 22 * 60, -20.0 }, { 0, -20.0 }, { 119, -20.0 }, { 120, {} } };
    // Minute 1319 is before the span, 1320, 0 and 119 are inside it, and 120 is already out. The
    // attract_after line covers the whole day, so the empty results at 1319 and 120 also show that
    // lines for other settings are passed over.
    for (const auto& t : times)
        EXPECT_EQ(ScheduledAt(s.schedule, S::Volume, t.minute), t.volume) << t.minute;
    // Minute 150 lies in both spans and takes -20 from the later line; minute 100 lies in the
    // first alone and takes -10.
    const std::vector<ScheduleLine> overlapping
        = { { 60, 180, S::Volume, -10 }, { 120, 240, S::Volume, -20 } };
    EXPECT_EQ(ScheduledAt(overlapping, S::Volume, 150), -20.0);
    EXPECT_EQ(ScheduledAt(overlapping, S::Volume, 100), -10.0);
}

TEST(Settings, GoodLinesAreRead)
{
    std::ostringstream errors;
    // The spacing, trailing comment, unit and mixed case vary on purpose. credits stands before
    // coin_key, so the check that one needs the other cannot be made until the whole text has been
    // read.
    const Settings s = ParseSettings("loudness = on\n"
                                     "  attract_after=300   # five minutes\n"
                                     "attract_level = -18 dB\n"
                                     "volume = -12\n"
                                     "credits = 3\n"
                                     "coin_key = F5\n"
                                     "stop_code = off\n"
                                     "random_code = no\n"
                                     "play_log = /var/tmp/plays.log\n"
                                     "random_no_repeat = 50\n"
                                     "strip_detail = yes\n"
                                     "songs = mp3 .FLAC, m4a mp3\n"
                                     "names = Tags\n"
                                     "album_digits = 3\n"
                                     "web = on\n"
                                     "web_listen = [::]:8443\n"
                                     "web_cert = /etc/ssl/jukebox.pem\n"
                                     "web_key = /etc/ssl/private/jukebox.key\n",
        "orvex.conf", errors);
    EXPECT_EQ(errors.str(), "");
    EXPECT_TRUE(s.loudness);
    EXPECT_EQ(s.attract_after, 300);
    EXPECT_EQ(s.attract_level, -18.0);
    EXPECT_EQ(s.volume, -12.0);
    EXPECT_EQ(s.credits, 3);
    EXPECT_EQ(s.coin_key, VK_F1 + 4);
    // "off" takes the stop code away from staff too, unlike "staff", which reserves it for them.
    EXPECT_EQ(s.stop_code, Allowed::Nobody);
    EXPECT_FALSE(s.random_code);
    EXPECT_EQ(s.play_log, "/var/tmp/plays.log");
    EXPECT_EQ(s.random_no_repeat, 50);
    EXPECT_TRUE(s.strip_detail);
    // Spaces and commas both separate, the leading dot and the capitals go, and the second mp3 is
    // dropped while the order of first mention stays.
    EXPECT_EQ(s.songs, (std::vector<std::string> { "mp3", "flac", "m4a" }));
    EXPECT_TRUE(s.names_from_tags);
    EXPECT_EQ(s.album_digits, 3);
    // "all" is kept as a single entry of its own; next to another ending it is refused, as the
    // table of bad lines shows.
    EXPECT_EQ(ParseSettings("songs = all", "orvex.conf", errors).songs,
        std::vector<std::string> { "all" });
    EXPECT_TRUE(s.web);
    EXPECT_EQ(s.web_listen, "[::]:8443");
    EXPECT_EQ(s.web_cert, "/etc/ssl/jukebox.pem");
    EXPECT_EQ(s.web_key, "/etc/ssl/private/jukebox.key");
}

// A file saved by a Windows editor, and "#" inside a value.
TEST(Settings, ByteOrderMarkAndHashInsideAValue)
{
    std::ostringstream errors;
    // A fixed home makes the expansion of "~" below predictable on any machine.
    setenv("HOME", "/home/someone", 1);
    // The three bytes of the mark touch the first key, so if they were not removed the key would
    // be unknown and volume would stay at 0. In a C++ literal a hex escape runs on through any hex
    // digits: "v" ends it, but a key starting with a to f would need the literal split.
    const Settings s = ParseSettings("\xEF\xBB\xBFvolume = -6\r\n"
                                     "play_log = ~/logs#1/play.log # the bar's\n"
                                     "credits = 2\t# two a coin\n"
                                     "coin_key = F5\n"
                                     "random_no_repeat = 5#0\n"
                                     "#random_code = off\n",
        "orvex.conf", errors);
    EXPECT_EQ(s.volume, -6.0);
    // The "#" in "logs#1" follows a letter and stays in the value; the one after a space starts a
    // comment. The tab in the credits line works like the space.
    EXPECT_EQ(s.play_log, "/home/someone/logs#1/play.log");
    EXPECT_EQ(s.credits, 2);
    EXPECT_TRUE(s.random_code);
    // "5#0" is a value, not 5 and a comment.
    EXPECT_EQ(s.random_no_repeat, 0);
    // The refused value leaves the default 0 and is reported as written, with its line counted
    // from 1.
    EXPECT_NE(errors.str().find("orvex.conf:5: bad value \"5#0\""), std::string::npos)
        << errors.str();
}

// Each bad line is named with its file and line, and leaves the default in place.
TEST(Settings, BadLinesAreReportedAndIgnored)
{
    const Case cases[] = {
        { "colour = red", "orvex.conf:1: unknown setting \"colour\"" },
        { "volume = loud", "orvex.conf:1: bad value \"loud\" for volume" },
        { "volume = -41", "bad value \"-41\" for volume" },
        { "volume = 3", "bad value \"3\" for volume" },
        { "volume = nan", "bad value" },
        { "attract_after = -5", "bad value" },
        { "attract_after = 10s", "bad value" },
        { "loudness = maybe", "bad value \"maybe\" for loudness" },
        { "credits = 2", "credits needs a coin_key" },
        { "credits = 2\ncoin_key = 5", "orvex.conf:2: bad value \"5\" for coin_key" },
        { "credits = 2\ncoin_key = KP_Multiply", "bad value" },
        { "coin_key = NoSuchKey", "bad value" },
        { "play_log = plays.log", "bad value \"plays.log\" for play_log" },
        { "just words", "orvex.conf:1: expected key = value" },
        { "\n\n# c\nrandom_no_repeat = x", "orvex.conf:4: bad value" },
        { "staff_key = KP_Multiply", "orvex.conf:1: staff_key KP_Multiply is a key the jukebox" },
        { "staff_key = 5", "orvex.conf:1: staff_key 5 is a key the jukebox already uses" },
        { "staff_key = Escape", "already uses" },
        { "coin_key = C\nstaff_key = c", "orvex.conf:2: staff_key is the coin_key" },
        { "staff_key = F20", "bad value \"F20\" for staff_key" },
        { "stop_code = sometimes", "bad value" },
        { "max_waiting = -1", "bad value" },
        { "volume_max = 1", "bad value" },
        { "volume_min = -10\nvolume_max = -20", "volume_min is above volume_max" },
        { "schedule = 25:00-02:00 volume -6", "bad value" },
        { "schedule = 22:00-22:00 volume -6", "bad value" },
        { "schedule = 22:00 volume -6", "bad value" },
        { "schedule = 22:00-23:00 volume -50", "bad value" },
        { "schedule = 22:00-23:00 loudness on", "bad value" },
        { "schedule = 22:00-23:00 credits 2", "a schedule of credits needs a coin_key" },
        { "schedule = 22:00-23:00 volume -6 extra", "bad value" },
        { "songs = all mp3", "bad value \"all mp3\" for songs" },
        { "songs = mp3 fl/ac", "bad value" },
        { "songs = ,", "bad value" },
        { "names = id3", "bad value \"id3\" for names" },
        { "album_digits = 4", "bad value \"4\" for album_digits" },
        { "album_digits = 1", "bad value" },
        { "web = 1x", "bad value \"1x\" for web" },
        { "web_listen = 8080", "bad value \"8080\" for web_listen" },
        { "web_listen = jukebox:8080", "bad value" },
        { "web_cert = /c.pem", "web_cert and web_key go together" },
        { "web_key = key.pem", "bad value \"key.pem\" for web_key" },
    };
    // A new stream for each row keeps a message from one row from satisfying the next.
    for (const Case& c : cases) {
        std::ostringstream errors;
        const Settings s = ParseSettings(c.text, "orvex.conf", errors);
        EXPECT_NE(errors.str().find(c.report), std::string::npos)
            << c.text << " reported: " << errors.str();
        // These run for every row, so a row may only set something checked here if it is meant to
        // be refused. With volume_min at -10 and volume_max at -20 the volume must still be 0, so
        // neither limit may have moved it.
        EXPECT_EQ(s.volume, 0.0) << c.text;
        EXPECT_EQ(s.attract_after, 0) << c.text;
        // Holds for the rows with "credits = 2" as well: without a usable coin_key the price falls
        // back to 0.
        EXPECT_EQ(s.credits, 0) << c.text;
        EXPECT_FALSE(s.loudness) << c.text;
        EXPECT_TRUE(s.play_log.empty()) << c.text;
        EXPECT_EQ(s.staff_key, 0u) << c.text;
        EXPECT_TRUE(s.schedule.empty()) << c.text;
        EXPECT_EQ(s.songs, std::vector<std::string> { "mp3" }) << c.text;
        EXPECT_FALSE(s.names_from_tags) << c.text;
        EXPECT_EQ(s.album_digits, 2) << c.text;
    }
    // A volume outside the guard is brought within it, and said.
    std::ostringstream errors;
    // -3 is louder than the limit of -6, so the limit is what comes back, not the default of 0
    // that a refused value would leave.
    EXPECT_EQ(ParseSettings("volume = -3\nvolume_max = -6\n", "orvex.conf", errors).volume, -6.0);
    EXPECT_NE(errors.str().find("volume is outside"), std::string::npos);
}

// The schedule goes by the wall clock of the time zone: on the nights summer time begins
// and ends the clock's own minutes count.
TEST(Settings, TheScheduleFollowsTheClockThroughSummerTime)
{
    // The C library takes up a changed TZ when tzset is called, so the two go together here and at
    // the end.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Static, so that the lambda can read it without a capture and each later assignment moves the
    // clock.
    static std::time_t now = 0;
    SetOwnerClock([] { return now; });
    // The first two instants are 60 seconds apart, yet the local minute goes from 119 to 180. The
    // third and fourth are 3600 seconds apart and share minute 150, so a schedule line covering
    // 02:30 applies twice that night.
    const struct {
        std::time_t utc;
        int32_t minute; // local
        const char* date;
    } times[] = {
        { 1774745940, 1 * 60 + 59, "2026-03-29" }, // 00:59 UTC: 01:59 CET
        { 1774746000, 3 * 60, "2026-03-29" }, // 01:00 UTC: 03:00 CEST, the clock jumped
        { 1792888200, 2 * 60 + 30, "2026-10-25" }, // 00:30 UTC: 02:30 CEST
        { 1792891800, 2 * 60 + 30, "2026-10-25" }, // 01:30 UTC: 02:30 CET, once more
        { 1792882800, 1 * 60, "2026-10-25" }, // 23:00 UTC the day before
    };
    for (const auto& t : times) {
        now = t.utc;
        EXPECT_EQ(MinuteNow(), t.minute) << t.utc;
        EXPECT_EQ(DateOf(now), t.date) << t.utc;
    }
    // A week before a day after the change is still seven calendar days.
    now = 1774746000 + 3600; // 2026-03-29 04:00 CEST
    // The second argument counts days back. Six back from the 29th is the 23rd, the first of seven
    // days when the 29th itself is counted.
    EXPECT_EQ(DateOf(now, 6), "2026-03-23");
    EXPECT_EQ(DateOf(now, 1), "2026-03-28");
    // The clock and the zone outlive this test, so both are released for the ones that follow.
    SetOwnerClock(nullptr);
    unsetenv("TZ");
    tzset();
}

TEST(Settings, KeyNames)
{
    // Names match in either case, and a letter's virtual key code is its capital in ASCII.
    EXPECT_EQ(KeyFromName("c"), 'C');
    EXPECT_EQ(KeyFromName("F12"), VK_F12);
    EXPECT_EQ(KeyFromName("Insert"), VK_INSERT);
    EXPECT_EQ(KeyFromName("kp_divide"), VK_DIVIDE);
    // F12 is the last function key accepted; F13 gives the same 0 as an empty name.
    EXPECT_EQ(KeyFromName("F13"), 0u);
    EXPECT_EQ(KeyFromName(""), 0u);
}

TEST(Settings, FileFromTheConfigFolderAndNeverAFifo)
{
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const std::filesystem::path dir
        = std::filesystem::temp_directory_path() / ("orvex-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "orvex");
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(SettingsPath(), (dir / "orvex" / "orvex.conf").string());
    std::ofstream(dir / "orvex" / "orvex.conf") << "volume = -6\nbogus = 1\n";
    std::ostringstream errors;
    EXPECT_EQ(ReadSettings(SettingsPath(), errors).volume, -6.0);
    EXPECT_NE(errors.str().find("orvex.conf:2: unknown setting"), std::string::npos);

    // A FIFO in its place must not block start-up.
    const std::string fifo = (dir / "fifo.conf").string();
    // Opening a FIFO to read normally waits for a writer, and none ever comes here. If
    // ReadSettings opened it that way, this test would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ostringstream fifo_errors;
    EXPECT_EQ(ReadSettings(fifo, fifo_errors).volume, 0.0);
    EXPECT_NE(fifo_errors.str().find("not a regular file"), std::string::npos);

    // Walks down the order of fallback: XDG_CONFIG_HOME first, then .config under HOME, then
    // .config under the home in the account database.
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(SettingsPath(), "/home/someone/.config/orvex/orvex.conf");
    // Started without HOME (cron, env -i): the account's home, for the file and for ~.
    unsetenv("HOME");
    // Copied into a string at once, because getpwuid returns storage that a later call may
    // overwrite. The user running the tests needs an account entry.
    const std::string home = getpwuid(getuid())->pw_dir;
    EXPECT_EQ(SettingsPath(), home + "/.config/orvex/orvex.conf");
    std::ostringstream home_errors;
    EXPECT_EQ(ParseSettings("play_log = ~/plays.tsv\n", "orvex.conf", home_errors).play_log,
        home + "/plays.tsv");
    EXPECT_EQ(home_errors.str(), "");
    std::filesystem::remove_all(dir);
}

// The example the package ships: every setting in it, taken out of its comment, reads
// without a word on stderr, and each one differs from its default.
TEST(Settings, TheShippedExampleReadsCleanly)
{
    // The macro must be a string literal, since the compiler joins it to the path that follows.
    std::ifstream in(ORVEX_SOURCE_DIR "/packaging/examples/orvex.conf");
    ASSERT_TRUE(in) << "the example is missing";
    std::string text, line;
    int settings = 0;
    while (std::getline(in, line)) {
        // "#volume = -6" counts as a setting and loses its "#", while "# volume = ..." with a
        // space stays a comment. The size test comes first so that line[1] is there to read.
        if (line.size() > 1 && line[0] == '#' && line[1] != ' ' && line.find(" = ") != line.npos) {
            line.erase(0, 1);
            ++settings;
        }
        // Every line is kept, prose included, so a line number in a message matches the example
        // file.
        text += line + "\n";
    }
    std::ostringstream errors;
    const Settings s = ParseSettings(text, "orvex.conf", errors);
    EXPECT_EQ(errors.str(), "");
    // Counts the lines taken out of comments, so a setting written twice counts twice. A setting
    // added to the example needs this number raised and a comparison added below.
    EXPECT_EQ(settings, 27);
    const Settings defaults;
    // A clean parse alone would not show that a line had any effect. An example value equal to the
    // default fails here, so each one has to be chosen to differ.
    EXPECT_NE(s.web, defaults.web);
    EXPECT_NE(s.web_listen, defaults.web_listen);
    EXPECT_NE(s.web_cert, defaults.web_cert);
    EXPECT_NE(s.loudness, defaults.loudness);
    EXPECT_NE(s.attract_after, defaults.attract_after);
    EXPECT_NE(s.volume, defaults.volume);
    EXPECT_NE(s.credits, defaults.credits);
    EXPECT_NE(s.coin_key, defaults.coin_key);
    EXPECT_NE(s.stop_code, defaults.stop_code);
    EXPECT_NE(s.random_code, defaults.random_code);
    EXPECT_NE(s.play_log, defaults.play_log);
    EXPECT_NE(s.random_no_repeat, defaults.random_no_repeat);
    EXPECT_NE(s.strip_detail, defaults.strip_detail);
    EXPECT_NE(s.staff_key, defaults.staff_key);
    EXPECT_NE(s.volume_keys, defaults.volume_keys);
    EXPECT_NE(s.no_duplicates, defaults.no_duplicates);
    EXPECT_NE(s.max_waiting, defaults.max_waiting);
    EXPECT_NE(s.volume_min, defaults.volume_min);
    EXPECT_NE(s.volume_max, defaults.volume_max);
    EXPECT_NE(s.schedule, defaults.schedule);
    EXPECT_NE(s.bookkeeping, defaults.bookkeeping);
    EXPECT_NE(s.songs, defaults.songs);
    EXPECT_NE(s.names_from_tags, defaults.names_from_tags);
    EXPECT_NE(s.album_digits, defaults.album_digits);
}

} // namespace
