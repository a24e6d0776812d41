// zerl-play: a command-line player over the library. It plays the files one after the
// other the way the jukebox does (create, play, arm the finish notification), with the
// options, keys and exit statuses people know from mpg123 and sox's play (see `usage`).
//
// The main thread does the work: the finish notification, the signal handlers and the
// keys all come in through one poll. A reaper thread only makes sure a signal ends the
// program in time; with -w a relay thread hands the library's WAV on to its destination.
#include <SDL.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zerl.h"
#include "zplugin.h"

#ifndef ZERL_PLAY_VERSION
#define ZERL_PLAY_VERSION "0"
#endif

namespace {

constexpr const char* usage_text = R"(usage: zerl-play [OPTION]... FILE...
Plays the files one after the other through the zerl audio host. A FILE of - is
standard input; a FILE ending in .m3u or .m3u8 is a playlist.

  -w, --wav FILE             write the sound to FILE as a WAV (32-bit float stereo,
                             44100 Hz) instead of playing it, as fast as it decodes;
                             - is standard output, written as it is made (the header
                             gives no length where the output cannot seek)
  -@, --list LIST            play the files LIST names, one a line ("#" starts a
                             comment; - is standard input); a relative name is taken
                             from LIST's folder, as in a .m3u playlist
  -z, --shuffle              play the files in a random order
  -e, --effect ID[:level=N]  run every file through effect ID with its parameters
                             (ID:P=V:P=V...), as the zerl.conf line
                             "effect ID level=N" does; repeat for more, in order
      --addons DIR           the plug-in folder (default: addons beside zerl-play,
                             or ../lib/orvex/addons for an installed zerl-play)
  -q, --quiet                no status line
  -h, --help                 show this and exit
      --version              show the version and exit
  --                         the arguments that follow are files

Keys on a terminal: space pauses and resumes, the left and right arrows go back
and forward 10 s, + and - raise and lower the volume by 2 dB (-60 to +6 dB),
n plays the next file, q quits; Ctrl-C and Ctrl-\ end it, the terminal put back
as it was.
Standard input is read to its end, into a temporary file, before it plays; there
MP3, WAV, AIFF, AU and XM are known by their content.
Exit status: 0 all played, 1 a file could not be played or was given up mid-way
(its decoder stopped answering), a write of -w failed, or there is no sound
device (its reason is said; -w plays without one), 2 a bad command line,
128+N ended by signal N (130 for Ctrl-C, 131 for Ctrl-\, 143 for SIGTERM).
)";

enum ExitStatus { exit_played = 0, exit_unplayable = 1, exit_usage = 2 };

// Signal handlers and the finish notification write one byte here to wake the main loop.
int wake_pipe[2] = { -1, -1 };
// Atomics, not volatile sig_atomic_t: a handler may run on any thread that does not block
// its signal, and the reaper thread reads them too. Lock-free, so safe in a handler.
using SignalFlag = std::atomic<int>;
static_assert(SignalFlag::is_always_lock_free);
SignalFlag ending_signal { 0 };
SignalFlag stop_asked { 0 }; // Ctrl-Z
SignalFlag continued { 0 };

void wake()
{
    const char byte = 0;
    // Never blocks (the pipe is non-blocking); a full pipe wakes the loop anyway.
    [[maybe_unused]] ssize_t written = write(wake_pipe[1], &byte, 1);
}

// A signal ends the program within this time even when the library cannot let go at once
// (a decoder that has stopped answering holds its source for up to 5 s).
constexpr long signal_grace_ms = 700;
constexpr int ending_signals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

sigset_t ending_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : ending_signals)
        sigaddset(&set, number);
    return set;
}
int reaper_pipe[2] = { -1, -1 };

void on_ending_signal(int number)
{
    ending_signal = number;
    wake();
    const char byte = 0;
    [[maybe_unused]] ssize_t written = write(reaper_pipe[1], &byte, 1);
}

void on_stop(int)
{
    stop_asked = 1;
    wake();
}

void on_continue(int)
{
    continued = 1;
    wake();
}

// The keys: the terminal in non-canonical mode without echo, Ctrl-C, Ctrl-\ and Ctrl-Z
// still signals. The saved mode is put back on every way out, a fatal signal included.
// They come from stdin, or from /dev/tty where stdin holds a file to play.
int key_fd = STDIN_FILENO;
struct termios saved_mode;
SignalFlag raw_mode { 0 }; // saved_mode is set before it

void restore_terminal()
{
    // Once, by whichever thread comes first.
    if (raw_mode.exchange(0) != 0)
        tcsetattr(key_fd, TCSANOW, &saved_mode);
}

// [reaper thread] After the first ending signal and the grace time, ends the process
// with the terminal put back; normally the main thread has ended it before.
void reap_after_grace()
{
    // The ending signals reach this thread as well, so that one still ends the program
    // while the main thread, which blocks them there, is held up in zerl_init.
    sigset_t set = ending_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    char byte = 0;
    while (read(reaper_pipe[0], &byte, 1) < 0 && errno == EINTR) { }
    struct timespec grace {
        0, signal_grace_ms * 1000000L
    };
    while (nanosleep(&grace, &grace) != 0 && errno == EINTR) { }
    restore_terminal();
    _exit(128 + ending_signal);
}

void on_fatal_signal(int number)
{
    // SA_RESETHAND: the default action follows at once.
    restore_terminal();
    raise(number);
}

bool in_foreground()
{
    return tcgetpgrp(key_fd) == getpgrp();
}

// False when stdin is no terminal of ours; a background job leaves the mode alone (it
// would be stopped for writing it).
bool enter_raw_mode()
{
    if (raw_mode)
        return true;
    if (!isatty(key_fd) || !in_foreground() || tcgetattr(key_fd, &saved_mode) != 0)
        return false;
    struct termios mode = saved_mode;
    mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(key_fd, TCSANOW, &mode) != 0)
        return false;
    raw_mode = 1;
    return true;
}

void install(int number, void (*handler)(int), int flags = 0)
{
    struct sigaction action { };
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

// The library's threads block these, so the handlers run on the main thread.
void block_ending_signals(int how)
{
    sigset_t set = ending_signal_set();
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    pthread_sigmask(how, &set, nullptr);
}

struct Options {
    std::string addons;
    bool addons_given = false;
    bool quiet = false;
    bool shuffle = false;
    std::string wav; // -w: where the WAV goes ("-": stdout); empty: the sound device
    std::vector<std::string> effects; // as zerl.conf lines
    std::vector<std::string> lists; // -@, in order
    std::vector<std::string> files;
};

// "22:level=5" (also "22,level=5") as the zerl.conf line "effect 22 level=5"; empty
// when it is not of that form.
std::string effect_line(const std::string& argument)
{
    std::string line = "effect";
    size_t start = 0;
    for (bool first = true; start <= argument.size(); first = false) {
        size_t end = argument.find_first_of(":,", start);
        if (end == std::string::npos)
            end = argument.size();
        std::string word = argument.substr(start, end - start);
        size_t equals = word.find('=');
        auto number = [](const std::string& text) {
            size_t digits = text.size() > 1 && text[0] == '-' ? 1 : 0;
            if (digits == text.size())
                return false;
            for (size_t i = digits; i < text.size(); ++i)
                if (!std::isdigit(static_cast<unsigned char>(text[i])))
                    return false;
            return true;
        };
        // A parameter by its index, or by a name zplugin.h gives one (as zerl.conf does).
        auto parameter = [&number](const std::string& text) {
            for (const auto& named : zplugin::param_names)
                if (text == named.name)
                    return true;
            return number(text);
        };
        bool good = first ? number(word)
                          : equals != std::string::npos && parameter(word.substr(0, equals))
                && number(word.substr(equals + 1));
        if (!good)
            return {};
        line += " " + word;
        start = end + 1;
    }
    return line;
}

void usage(std::FILE* to)
{
    std::fputs(usage_text, to);
}

// Answers -1 when the options were read, else the status to exit with.
int read_options(int argc, char** argv, Options& options)
{
    enum { opt_addons = 256, opt_version };
    static const struct option longs[] = {
        { "addons", required_argument, nullptr, opt_addons },
        { "effect", required_argument, nullptr, 'e' },
        { "quiet", no_argument, nullptr, 'q' },
        { "help", no_argument, nullptr, 'h' },
        { "version", no_argument, nullptr, opt_version },
        { "wav", required_argument, nullptr, 'w' },
        { "list", required_argument, nullptr, '@' },
        { "shuffle", no_argument, nullptr, 'z' },
        { nullptr, 0, nullptr, 0 },
    };
    for (;;) {
        int option = getopt_long(argc, argv, "e:qhw:@:z", longs, nullptr);
        if (option == -1)
            break;
        switch (option) {
        case opt_addons:
            options.addons = optarg;
            options.addons_given = true;
            break;
        case 'e': {
            std::string line = effect_line(optarg);
            if (line.empty()) {
                std::fprintf(stderr, "zerl-play: bad effect '%s': expected ID[:level=N]\n", optarg);
                usage(stderr);
                return exit_usage;
            }
            options.effects.push_back(line);
            break;
        }
        case 'q':
            options.quiet = true;
            break;
        case 'w':
            options.wav = optarg;
            if (options.wav.empty()) {
                std::fprintf(stderr, "zerl-play: -w needs a file name (- for standard output)\n");
                usage(stderr);
                return exit_usage;
            }
            break;
        case '@':
            options.lists.emplace_back(optarg);
            break;
        case 'z':
            options.shuffle = true;
            break;
        case 'h':
            usage(stdout);
            return exit_played;
        case opt_version:
            std::printf("zerl-play (Orvex Jukebox) %s\n", ZERL_PLAY_VERSION);
            return exit_played;
        default: // getopt has said what was wrong
            usage(stderr);
            return exit_usage;
        }
    }
    for (int i = optind; i < argc; ++i)
        options.files.emplace_back(argv[i]);
    if (options.files.empty() && options.lists.empty()) {
        std::fprintf(stderr, "zerl-play: no file to play\n");
        usage(stderr);
        return exit_usage;
    }
    return -1;
}

bool ends_with_ignoring_case(const std::string& text, const char* end)
{
    const size_t length = std::strlen(end);
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, end) == 0;
}

bool is_playlist(const std::string& file)
{
    return ends_with_ignoring_case(file, ".m3u") || ends_with_ignoring_case(file, ".m3u8");
}

// The files a playlist names, one a line, as .m3u has them: "#" lines (#EXTM3U, #EXTINF)
// and empty ones left out, a byte-order mark and a CR at the line's end dropped, a
// relative name taken from the list's own folder. "-" reads standard input, whose names
// are taken from the current folder. False with the reason when the list cannot be read.
bool read_playlist(const std::string& list, std::vector<std::string>& files, std::string& why)
{
    std::ifstream file;
    std::istream* in = &std::cin;
    std::string folder;
    if (list != "-") {
        file.open(list);
        if (!file) {
            why = std::strerror(errno);
            return false;
        }
        in = &file;
        size_t slash = list.find_last_of('/');
        if (slash != std::string::npos)
            folder = list.substr(0, slash + 1);
    }
    std::string line;
    for (bool first = true; std::getline(*in, line); first = false) {
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        files.push_back(line[0] == '/' ? line : folder + line);
    }
    if (in->bad()) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// The files to play: those of each -@ list, then the arguments with each playlist among
// them replaced by its files; shuffled with -z. A list that cannot be read is said, and
// counts as a file that could not be played.
std::vector<std::string> files_to_play(const Options& options, bool& all_read)
{
    std::vector<std::string> files;
    auto take = [&](const std::string& list) {
        std::string why;
        if (!read_playlist(list, files, why)) {
            std::fprintf(stderr, "zerl-play: %s: %s\n", list.c_str(), why.c_str());
            all_read = false;
        }
    };
    for (const std::string& list : options.lists)
        take(list);
    for (const std::string& file : options.files) {
        if (is_playlist(file))
            take(file);
        else
            files.push_back(file);
    }
    if (options.shuffle) {
        std::random_device seed;
        std::shuffle(files.begin(), files.end(), std::mt19937(seed()));
    }
    return files;
}

bool is_directory(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The plug-ins beside the program: "addons" in its own folder (the build tree), or
// "../lib/orvex/addons" from it (an installed bin/). Empty when neither is there.
std::string plugins_beside_program(std::string& program_folder)
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    self[length] = '\0';
    program_folder = self;
    program_folder.erase(program_folder.find_last_of('/') + 1);
    for (const char* relative : { "addons", "../lib/orvex/addons" })
        if (is_directory(program_folder + relative))
            return program_folder + relative;
    return {};
}

// The source playing now; the finish notification counts only for it, so a late notice
// of a source already left (n pressed as it ended) cannot skip the next one.
std::mutex current_lock;
PZSOURCE current = nullptr;
bool current_ended = false;

void on_finish(PZSOURCE source)
{
    {
        std::lock_guard guard(current_lock);
        if (source == current)
            current_ended = true;
    }
    wake();
}

void set_current(PZSOURCE source)
{
    std::lock_guard guard(current_lock);
    current = source;
    current_ended = false;
}

bool current_has_ended()
{
    std::lock_guard guard(current_lock);
    return current_ended;
}

std::string clock_text(int32_t ms)
{
    if (ms < 0)
        return "-:--";
    int32_t seconds = ms / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(
            text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

// Text as the status line shows it: one entry a character with its display columns.
struct Shown {
    std::string text;
    size_t columns;
};

// The characters of UTF-8 text with their widths on a terminal (wcwidth: CJK takes two,
// a combining mark none). A control character, a byte that is no UTF-8 and a character
// the terminal cannot show become "?".
std::vector<Shown> characters_of(const std::string& text)
{
    std::vector<Shown> shown;
    std::mbstate_t state {};
    const char* at = text.data();
    const char* end = at + text.size();
    while (at < end) {
        wchar_t c = 0;
        size_t used = std::mbrtowc(&c, at, size_t(end - at), &state);
        if (used == 0 || used > size_t(end - at)) { // a NUL, or no character here
            shown.push_back({ "?", 1 });
            state = {};
            ++at;
            continue;
        }
        int width = wcwidth(c);
        if (width < 0)
            shown.push_back({ "?", 1 });
        else
            shown.push_back({ std::string(at, used), size_t(width) });
        at += used;
    }
    return shown;
}

size_t columns_of(const std::vector<Shown>& characters)
{
    size_t columns = 0;
    for (const Shown& c : characters)
        columns += c.columns;
    return columns;
}

// A file name in at most `room` columns: whole when it fits, else "..." and its end.
std::string shown_name(const std::string& file, size_t room)
{
    std::vector<Shown> characters = characters_of(file);
    size_t columns = columns_of(characters);
    std::string name;
    if (columns <= room) {
        for (const Shown& c : characters)
            name += c.text;
        return name;
    }
    if (room < 3)
        return {};
    size_t first = characters.size();
    for (size_t used = 3; first > 0 && used + characters[first - 1].columns <= room; --first)
        used += characters[first - 1].columns;
    name = "...";
    for (size_t i = first; i < characters.size(); ++i)
        name += characters[i].text;
    return name;
}

// The status line in at most `room` columns (the terminal's width less one, so that the
// cursor never reaches the last column and wraps): the name as far as it fits beside the
// times and marks; on a terminal too narrow for that, the longest that fits of the times
// with the marks, the times with [paused], the times, the time played.
std::string status_text(const std::string& name, const std::string& times,
    const std::string& volume, bool paused, size_t room)
{
    const std::string pause_mark = paused ? "  [paused]" : "";
    const std::string tail = "  " + times + volume + pause_mark;
    if (room >= tail.size() + 4)
        return shown_name(name, room - tail.size()) + tail;
    for (const std::string& text : { times + volume + pause_mark, times + pause_mark, times,
             times.substr(0, times.find(' ')) })
        if (text.size() <= room)
            return text;
    return {};
}

// Where the status line goes: stdout on a terminal, or the terminal of stderr while
// stdout carries the WAV (-w -); -1 for none.
int status_fd = -1;

void write_all(int fd, const std::string& text)
{
    const char* at = text.data();
    size_t size = text.size();
    while (size > 0) {
        ssize_t put = write(fd, at, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        at += put;
        size -= size_t(put);
    }
}

// The status line on the screen; a message on stderr clears it first and has it drawn
// again below, so that no message runs on from it.
std::mutex screen_lock;
bool status_on_screen = false;
bool status_spoiled = false;

// While the status line is used and stderr is a terminal, what is written to stderr (the
// library's messages too) goes through a pipe to a thread that clears the line first.
class StderrRelay {
public:
    void start()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        terminal_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (terminal_ < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
            close(ends[0]);
            close(ends[1]);
            return;
        }
        close(ends[1]);
        thread_ = std::thread([this, from = ends[0]] { relay(from); });
    }
    // Puts stderr back and waits until everything written before is on the screen.
    void stop()
    {
        if (!thread_.joinable())
            return;
        std::fflush(stderr);
        dup2(terminal_, STDERR_FILENO); // closes the pipe's last writing end
        thread_.join();
        close(terminal_);
    }

private:
    void relay(int from)
    {
        char text[4096];
        for (;;) {
            ssize_t got = read(from, text, sizeof text);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            std::lock_guard guard(screen_lock);
            if (status_on_screen) {
                write_all(terminal_, "\r\033[K");
                status_on_screen = false;
                status_spoiled = true;
            }
            write_all(terminal_, std::string(text, size_t(got)));
        }
        close(from);
    }

    int terminal_ = -1;
    std::thread thread_;
};

// One line, rewritten in place: the file, elapsed / total, the volume when it is not
// 0 dB, and whether it is paused.
class StatusLine {
public:
    void show(const std::string& file, PZSOURCE source, bool paused, int volume_db)
    {
        int32_t position = 0, length = -1;
        zerl_source_get_time(source, &position, &length);
        // The last block may pass a length given in whole ms; an estimate (an MP3 without
        // a length tag) may fall short by more, and then the clock runs on.
        if (length >= 0 && position > length && position - length < 1000)
            position = length;
        std::string times = clock_text(position) + " / " + clock_text(length);
        std::string volume;
        if (volume_db != 0)
            volume
                = "  " + std::string(volume_db > 0 ? "+" : "") + std::to_string(volume_db) + " dB";
        struct winsize size { };
        size_t width
            = ioctl(status_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        std::string text = status_text(file, times, volume, paused, width - 1);
        std::lock_guard guard(screen_lock);
        if (status_spoiled)
            shown_.clear();
        status_spoiled = false;
        if (text == shown_)
            return;
        write_all(status_fd, "\r" + text + "\033[K");
        shown_ = text;
        status_on_screen = true;
    }
    // Leaves the last text on its own line.
    void finish()
    {
        std::lock_guard guard(screen_lock);
        if (status_on_screen)
            write_all(status_fd, "\n");
        status_on_screen = false;
        shown_.clear();
    }

private:
    std::string shown_;
};

enum class Outcome { Ended, Next, Quit, Signal, WriteFailed };

// Set by the WAV relay when its destination refuses a write; the run ends.
std::atomic<bool> wav_failed { false };

enum class Key { none, pause, next, quit, back, forward, louder, softer };

// The keys in what one read of the terminal gave: letters, and the arrows as the
// terminal sends them (ESC [ C or, in application mode, ESC O C).
std::vector<Key> keys_in(const char* bytes, size_t size)
{
    std::vector<Key> keys;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B) {
            if (i + 2 < size && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
                if (bytes[i + 2] == 'C')
                    keys.push_back(Key::forward);
                else if (bytes[i + 2] == 'D')
                    keys.push_back(Key::back);
                i += 2;
                // The rest of a longer sequence (ESC [ 1 ; 5 C): up to its final letter.
                while (i < size && !std::isalpha(static_cast<unsigned char>(bytes[i]))
                    && bytes[i] != '~')
                    ++i;
            }
            continue;
        }
        switch (std::tolower(c)) {
        case ' ':
            keys.push_back(Key::pause);
            break;
        case 'n':
            keys.push_back(Key::next);
            break;
        case 'q':
            keys.push_back(Key::quit);
            break;
        case '+':
        case '=':
            keys.push_back(Key::louder);
            break;
        case '-':
        case '_':
            keys.push_back(Key::softer);
            break;
        default:
            break;
        }
    }
    return keys;
}

constexpr int32_t seek_step_ms = 10000;
constexpr int volume_step_db = 2;
constexpr int volume_lowest_db = -60;
constexpr int volume_highest_db = 6;
// The volume keys' level, kept from one file to the next.
int volume_db = 0;

// Plays one source to its end, or until a key or a signal says otherwise.
Outcome play(const std::string& file, PZSOURCE source, bool status, bool& keys)
{
    StatusLine line;
    bool paused = false;
    Outcome outcome = Outcome::Ended;
    for (;;) {
        if (ending_signal != 0) {
            outcome = Outcome::Signal;
            break;
        }
        if (wav_failed) {
            outcome = Outcome::WriteFailed;
            break;
        }
        if (stop_asked) {
            stop_asked = 0;
            // Ctrl-Z: the shell gets its terminal back as it was, then the process stops.
            restore_terminal();
            line.finish();
            install(SIGTSTP, SIG_DFL);
            raise(SIGTSTP);
            install(SIGTSTP, on_stop, SA_RESTART);
            continued = 1;
        }
        // Continued, or brought to the foreground: the keys are read again.
        if (continued || (keys && !raw_mode && in_foreground())) {
            continued = 0;
            if (keys)
                enter_raw_mode();
        }
        if (current_has_ended())
            break;
        if (status)
            line.show(file, source, paused, volume_db);
        struct pollfd wait[2] = { { wake_pipe[0], POLLIN, 0 }, { key_fd, POLLIN, 0 } };
        const int count = keys && raw_mode ? 2 : 1;
        // At most ten updates a second; without a status line only events wake us, and a
        // look now and then whether a background job has come to the foreground.
        const int timeout = status ? 100 : keys && !raw_mode ? 500 : -1;
        if (poll(wait, count, timeout) < 0 && errno != EINTR)
            break;
        if (wait[0].revents & POLLIN) {
            char drained[64];
            while (read(wake_pipe[0], drained, sizeof drained) > 0) { }
        }
        if (count == 2 && (wait[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char bytes[64];
            ssize_t got = read(key_fd, bytes, sizeof bytes);
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                keys = false; // the terminal is gone
                continue;
            }
            bool done = false;
            for (Key key : keys_in(bytes, size_t(got))) {
                if (key == Key::pause) {
                    paused = !paused;
                    if (paused)
                        zerl_source_stop(source);
                    // Paused just as it ended, the source has nothing left to play.
                    else if (zerl_source_play(source, 0) == 0)
                        done = true;
                } else if (key == Key::next) {
                    outcome = Outcome::Next;
                } else if (key == Key::quit) {
                    outcome = Outcome::Quit;
                } else if (key == Key::back || key == Key::forward) {
                    int32_t position = 0;
                    zerl_source_get_time(source, &position, nullptr);
                    int64_t target
                        = int64_t(position) + (key == Key::back ? -seek_step_ms : seek_step_ms);
                    // Past the end the source ends, and the next file plays.
                    zerl_source_seek(source, int32_t(std::clamp<int64_t>(target, 0, INT32_MAX)));
                } else if (key == Key::louder || key == Key::softer) {
                    volume_db
                        = std::clamp(volume_db + (key == Key::louder ? 1 : -1) * volume_step_db,
                            volume_lowest_db, volume_highest_db);
                    zerl_set_master_gain(float(volume_db));
                }
                done = done || outcome != Outcome::Ended;
                if (done)
                    break;
            }
            if (done)
                break;
        }
    }
    if (status && outcome != Outcome::Signal)
        line.show(file, source, paused, volume_db);
    line.finish();
    return outcome;
}

void set_up_signals()
{
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0 || pipe2(reaper_pipe, O_CLOEXEC) != 0
        || fcntl(reaper_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        std::perror("zerl-play: pipe");
        std::exit(exit_unplayable);
    }
    for (int number : ending_signals)
        install(number, on_ending_signal);
    install(SIGTSTP, on_stop, SA_RESTART);
    install(SIGCONT, on_continue, SA_RESTART);
    for (int number : { SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL })
        install(number, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
    std::atexit(restore_terminal);
}

// -w: the library writes its WAV into a pipe, and this thread hands it on to the file or
// to stdout as it comes, so that a write that fails is seen here: the run then ends with
// the reason and status 1. Into a pipe the header keeps the library's unknown length; a
// file, which can seek, gets its true sizes once the library has closed the pipe.
class WavRelay {
public:
    // False with the reason when the destination cannot be opened.
    bool open(const std::string& target, std::string& why)
    {
        name_ = target == "-" ? "standard output" : target;
        to_ = target == "-"
            ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
            : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (to_ < 0 || pipe2(pipe_, O_CLOEXEC) != 0) {
            why = std::strerror(errno);
            return false;
        }
        return true;
    }
    // What ZERL_OUTPUT names for the library, which opens it in zerl_init.
    std::string library_output() const { return "wav:/dev/fd/" + std::to_string(pipe_[1]); }
    // [after zerl_init] Only the library writes into the pipe from now on.
    void start()
    {
        close(pipe_[1]);
        thread_ = std::thread([this] { relay(); });
    }
    // [after zerl_shutdown, which closed the library's end] Waits for the last bytes.
    void finish()
    {
        if (thread_.joinable())
            thread_.join();
        if (!error_.empty())
            std::fprintf(stderr, "zerl-play: writing %s: %s\n", name_.c_str(), error_.c_str());
        close(pipe_[0]);
        close(to_);
    }
    // [after finish]
    bool failed() const { return !error_.empty(); }

private:
    void relay()
    {
        std::vector<char> block(1 << 16);
        uint64_t total = 0;
        for (;;) {
            ssize_t got = read(pipe_[0], block.data(), block.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            // After a failure the pipe is still emptied, so that the library never waits.
            if (!error_.empty())
                continue;
            if (total < sizeof header_)
                std::memcpy(header_ + total, block.data(),
                    std::min<size_t>(size_t(got), sizeof header_ - size_t(total)));
            if (!write_block(block.data(), size_t(got))) {
                error_ = std::strerror(errno);
                wav_failed = true;
                wake();
            }
            total += uint64_t(got);
        }
        if (error_.empty())
            give_sizes(total);
    }

    bool write_block(const char* at, size_t size)
    {
        while (size > 0) {
            ssize_t put = write(to_, at, size);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                if (put == 0)
                    errno = EIO;
                return false;
            }
            at += put;
            size -= size_t(put);
        }
        return true;
    }

    // A regular file's RIFF, fact and data sizes, found by walking the header's chunks.
    void give_sizes(uint64_t total)
    {
        struct stat info { };
        if (fstat(to_, &info) != 0 || !S_ISREG(info.st_mode) || total > 0xFFFFFFFFull || total < 12
            || std::memcmp(header_, "RIFF", 4) != 0)
            return;
        auto put32 = [&](uint64_t at, uint64_t value) {
            unsigned char bytes[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                uint8_t(value >> 24) };
            if (pwrite(to_, bytes, 4, off_t(at)) != 4 && error_.empty())
                error_ = std::strerror(errno);
        };
        auto get32 = [&](size_t at) {
            return uint32_t(uint8_t(header_[at])) | uint32_t(uint8_t(header_[at + 1])) << 8
                | uint32_t(uint8_t(header_[at + 2])) << 16
                | uint32_t(uint8_t(header_[at + 3])) << 24;
        };
        put32(4, total - 8);
        uint32_t frame_bytes = 0;
        size_t fact_at = 0;
        for (size_t at = 12; at + 8 <= sizeof header_;) {
            uint32_t size = get32(at + 4);
            if (std::memcmp(header_ + at, "fmt ", 4) == 0 && at + 22 <= sizeof header_)
                frame_bytes = uint32_t(uint8_t(header_[at + 20]))
                    | uint32_t(uint8_t(header_[at + 21])) << 8;
            if (std::memcmp(header_ + at, "fact", 4) == 0)
                fact_at = at + 8;
            if (std::memcmp(header_ + at, "data", 4) == 0) {
                const uint64_t data = total - (at + 8);
                put32(at + 4, data);
                if (fact_at != 0 && frame_bytes != 0)
                    put32(fact_at, data / frame_bytes);
                break;
            }
            at += 8 + size_t(size) + (size & 1);
        }
    }

    std::string name_;
    int to_ = -1;
    int pipe_[2] = { -1, -1 };
    std::thread thread_;
    char header_[128] = {};
    std::string error_; // written by the relay thread alone until it ends
};

// Standard input as a file the library can open: copied to its end into an unlinked
// temporary file, whose /proc/self/fd name stays valid while it is open. Empty with
// the reason when it cannot be.
std::string standard_input_file(std::string& why)
{
    static std::string made;
    if (!made.empty())
        return made;
    const char* folder = std::getenv("TMPDIR");
    std::string pattern
        = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/zerl-play-XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        why = std::string("no temporary file: ") + std::strerror(errno);
        return {};
    }
    unlink(pattern.c_str());
    std::vector<char> block(1 << 16);
    for (;;) {
        ssize_t got = read(STDIN_FILENO, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            close(fd);
            return {};
        }
        if (got == 0)
            break;
        if (write(fd, block.data(), size_t(got)) != got) {
            why = std::string("the temporary file: ") + std::strerror(errno);
            close(fd);
            return {};
        }
    }
    made = "/proc/self/fd/" + std::to_string(fd);
    return made;
}

// Whether the default sound device opens, tried before the library runs (which would
// play on silently without one). libasound's lines about each device it looks for go
// nowhere meanwhile; SDL's error says why.
bool sound_device_opens(std::string& why)
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::fflush(stderr);
    const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept >= 0 && nowhere >= 0)
        dup2(nowhere, STDERR_FILENO);
    bool opens = false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want {};
        want.freq = 44100;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        opens = device != 0;
        if (opens)
            SDL_CloseAudioDevice(device);
    }
    if (!opens)
        why = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    if (kept >= 0 && nowhere >= 0)
        dup2(kept, STDERR_FILENO);
    if (kept >= 0)
        close(kept);
    if (nowhere >= 0)
        close(nowhere);
    return opens;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (int status = read_options(argc, argv, options); status >= 0)
        return status;
    // Display widths (wcwidth) follow the locale; names on disk are UTF-8 whatever it says.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");

    bool all_read = true;
    const std::vector<std::string> files = files_to_play(options, all_read);
    const bool reads_stdin = std::find(files.begin(), files.end(), "-") != files.end()
        || std::find(options.lists.begin(), options.lists.end(), "-") != options.lists.end();

    const char* addons = nullptr;
    std::string program_folder;
    if (options.addons_given) {
        addons = options.addons.c_str();
    } else {
        options.addons = plugins_beside_program(program_folder);
        if (!options.addons.empty())
            addons = options.addons.c_str();
        else
            std::fprintf(stderr,
                "zerl-play: no plug-ins beside %s (addons or ../lib/orvex/addons): only MP3 "
                "files will play; use --addons DIR\n",
                program_folder.empty() ? "the program" : program_folder.c_str());
    }

    // The output: a WAV through the relay, what ZERL_OUTPUT names, or the sound device,
    // which must be there (the library alone would play on silently).
    WavRelay wav;
    if (!options.wav.empty()) {
        std::string why;
        if (!wav.open(options.wav, why)) {
            std::fprintf(stderr, "zerl-play: %s: %s\n", options.wav.c_str(), why.c_str());
            return exit_unplayable;
        }
        setenv("ZERL_OUTPUT", wav.library_output().c_str(), 1);
        setenv("ZERL_OUTPUT_FAST", "1", 1);
        // A reader that goes away is a write that fails, said as such.
        signal(SIGPIPE, SIG_IGN);
    } else if (const char* output = std::getenv("ZERL_OUTPUT");
               output == nullptr || *output == '\0') {
        std::string why;
        if (!sound_device_opens(why)) {
            std::fprintf(stderr,
                "zerl-play: no sound device (%s); -w FILE writes the sound to a file\n",
                why.c_str());
            return exit_unplayable;
        }
    }

    set_up_signals();
    // The library's threads, SDL's among them, and the reaper inherit the mask.
    block_ending_signals(SIG_BLOCK);
    std::thread(reap_after_grace).detach();
    const int32_t started = zerl_init(addons);
    block_ending_signals(SIG_UNBLOCK);
    if (started == 0) {
        std::fprintf(stderr, "zerl-play: the sound output could not be started\n");
        return exit_unplayable;
    }
    if (!options.wav.empty())
        wav.start();
    for (const auto& line : options.effects) {
        if (zerl_add_effect(line.c_str()) == 0) {
            zerl_shutdown();
            wav.finish();
            return exit_usage;
        }
    }

    // The status line on stdout's terminal, or on stderr's while stdout takes the WAV.
    const bool writes_stdout = options.wav == "-";
    if (!options.quiet && !writes_stdout && isatty(STDOUT_FILENO))
        status_fd = STDOUT_FILENO;
    else if (!options.quiet && isatty(STDERR_FILENO))
        status_fd = writes_stdout ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    const bool status_line = status_fd >= 0;
    StderrRelay relay;
    if (status_line && isatty(STDERR_FILENO))
        relay.start();
    // With stdin a file to play, the keys come from the terminal itself.
    if (reads_stdin)
        key_fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    bool keys = key_fd >= 0 && isatty(key_fd);
    enter_raw_mode();
    int status = all_read ? exit_played : exit_unplayable;
    for (const auto& file : files) {
        if (ending_signal != 0 || wav_failed)
            break;
        std::string why;
        const std::string path = file == "-" ? standard_input_file(why) : file;
        const std::string name = file == "-" ? "standard input" : file;
        PZSOURCE source = path.empty() ? nullptr : zerl_source_create_from_file(path.c_str(), 0);
        if (source == nullptr) {
            // Why, as "No such file or directory", "not a regular file", "no decoder for
            // this format".
            if (why.empty() && zerl_last_error() != nullptr)
                why = zerl_last_error();
            std::fprintf(stderr, "zerl-play: %s: %s\n", file.c_str(),
                why.empty() ? "cannot be played" : why.c_str());
            status = exit_unplayable;
            continue;
        }
        set_current(source);
        zerl_source_play(source, 0);
        zerl_source_set_finish_callback(source, on_finish);
        Outcome outcome = play(name, source, status_line, keys);
        set_current(nullptr);
        // The library has said why on stderr; the file was not played to its end.
        if (zerl_source_given_up(source))
            status = exit_unplayable;
        zerl_source_destroy(source);
        if (outcome == Outcome::Quit || outcome == Outcome::Signal
            || outcome == Outcome::WriteFailed)
            break;
    }
    restore_terminal();
    // Closes the device cleanly, a signal or not.
    zerl_shutdown();
    wav.finish();
    relay.stop();
    if (ending_signal != 0)
        return 128 + ending_signal;
    if (wav.failed())
        return exit_unplayable;
    return status;
}
