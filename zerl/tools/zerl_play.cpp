// zerl-play: a command-line player over the library. It plays the files one after the
// other the way the jukebox does (create, play, arm the finish notification), with the
// options, keys and exit statuses people know from mpg123 and sox's play (see `usage`).
//
// The main thread does the work: the finish notification, the signal handlers and the
// keys all come in through one poll. A reaper thread only makes sure a signal ends the
// program in time.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zerl.h"

#ifndef ZERL_PLAY_VERSION
#define ZERL_PLAY_VERSION "0"
#endif

namespace {

constexpr const char* usage_text = R"(usage: zerl-play [OPTION]... FILE...
Plays the files one after the other through the zerl audio host.

  -e, --effect ID[:level=N]  run every file through effect ID with its parameters
                             (ID:P=V:P=V...), as the zerl.conf line
                             "effect ID level=N" does; repeat for more, in order
      --addons DIR           the plug-in folder (default: addons beside zerl-play,
                             or ../lib/orvex/addons for an installed zerl-play)
  -q, --quiet                no status line
  -h, --help                 show this and exit
      --version              show the version and exit
  --                         the arguments that follow are files

Keys on a terminal: space pauses and resumes, n plays the next file, q quits.
Exit status: 0 all played, 1 a file could not be played or was given up mid-way
(its decoder stopped answering), 2 a bad command line,
128+N ended by signal N (130 for Ctrl-C, 143 for SIGTERM).
)";

enum ExitStatus { exit_played = 0, exit_unplayable = 1, exit_usage = 2 };

// Signal handlers and the finish notification write one byte here to wake the main loop.
int wake_pipe[2] = { -1, -1 };
volatile sig_atomic_t ending_signal = 0;
volatile sig_atomic_t stop_asked = 0; // Ctrl-Z
volatile sig_atomic_t continued = 0;

void wake()
{
    const char byte = 0;
    // Never blocks (the pipe is non-blocking); a full pipe wakes the loop anyway.
    [[maybe_unused]] ssize_t written = write(wake_pipe[1], &byte, 1);
}

// A signal ends the program within this time even when the library cannot let go at once
// (a decoder that has stopped answering holds its source for up to 5 s).
constexpr long signal_grace_ms = 700;
constexpr int ending_signals[] = { SIGINT, SIGTERM, SIGHUP };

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

// The keys: stdin in non-canonical mode without echo, Ctrl-C and Ctrl-Z still signals.
// The saved mode is put back on every way out, a fatal signal included.
struct termios saved_mode;
volatile sig_atomic_t raw_mode = 0;

void restore_terminal()
{
    if (raw_mode) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
        raw_mode = 0;
    }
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
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// False when stdin is no terminal of ours; a background job leaves the mode alone (it
// would be stopped for writing it).
bool enter_raw_mode()
{
    if (raw_mode)
        return true;
    if (!isatty(STDIN_FILENO) || !in_foreground() || tcgetattr(STDIN_FILENO, &saved_mode) != 0)
        return false;
    struct termios mode = saved_mode;
    mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0)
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
    std::vector<std::string> effects; // as zerl.conf lines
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
        bool good = first ? number(word)
                          : equals != std::string::npos
                && (word.substr(0, equals) == "level" || number(word.substr(0, equals)))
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
        { nullptr, 0, nullptr, 0 },
    };
    for (;;) {
        int option = getopt_long(argc, argv, "e:qh", longs, nullptr);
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
    if (options.files.empty()) {
        std::fprintf(stderr, "zerl-play: no file to play\n");
        usage(stderr);
        return exit_usage;
    }
    return -1;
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

// A file name as the status line shows it: control characters as "?", and when it has
// more than `room` characters (UTF-8 sequences count as one), "..." and its end.
std::string shown_name(const std::string& file, size_t room)
{
    std::string name;
    std::vector<size_t> starts; // where each character begins
    for (unsigned char c : file) {
        if ((c & 0xC0) != 0x80)
            starts.push_back(name.size());
        name += c < 0x20 || c == 0x7F ? '?' : char(c);
    }
    if (starts.size() <= room)
        return name;
    size_t keep = room > 3 ? room - 3 : 0;
    return "..." + name.substr(starts[starts.size() - keep]);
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
                write_all("\r\033[K", 4);
                status_on_screen = false;
                status_spoiled = true;
            }
            write_all(text, size_t(got));
        }
        close(from);
    }
    void write_all(const char* text, size_t size)
    {
        while (size > 0) {
            ssize_t put = write(terminal_, text, size);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return;
            text += put;
            size -= size_t(put);
        }
    }

    int terminal_ = -1;
    std::thread thread_;
};

// One line, rewritten in place: the file, elapsed / total, and whether it is paused.
class StatusLine {
public:
    void show(const std::string& file, PZSOURCE source, bool paused)
    {
        int32_t position = 0, length = -1;
        zerl_source_get_time(source, &position, &length);
        // The last block may pass a length given in whole ms; an estimate (an MP3 without
        // a length tag) may fall short by more, and then the clock runs on.
        if (length >= 0 && position > length && position - length < 1000)
            position = length;
        std::string times = "  " + clock_text(position) + " / " + clock_text(length);
        if (paused)
            times += "  [paused]";
        struct winsize size { };
        size_t width
            = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // Never wider than the terminal, which would wrap it onto new lines.
        size_t room = width > times.size() + 4 ? width - times.size() - 1 : 3;
        std::string text = shown_name(file, room) + times;
        std::lock_guard guard(screen_lock);
        if (status_spoiled)
            shown_.clear();
        status_spoiled = false;
        if (text == shown_)
            return;
        std::printf("\r%s\033[K", text.c_str());
        std::fflush(stdout);
        shown_ = text;
        status_on_screen = true;
    }
    // Leaves the last text on its own line.
    void finish()
    {
        std::lock_guard guard(screen_lock);
        if (status_on_screen) {
            std::printf("\n");
            std::fflush(stdout);
        }
        status_on_screen = false;
        shown_.clear();
    }

private:
    std::string shown_;
};

enum class Outcome { Ended, Next, Quit, Signal };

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
            line.show(file, source, paused);
        struct pollfd wait[2] = { { wake_pipe[0], POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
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
            char key = 0;
            if (read(STDIN_FILENO, &key, 1) != 1) {
                keys = false; // the terminal is gone
                continue;
            }
            key = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
            if (key == ' ') {
                paused = !paused;
                if (paused)
                    zerl_source_stop(source);
                // Paused just as it ended, the source has nothing left to play.
                else if (zerl_source_play(source, 0) == 0)
                    break;
            } else if (key == 'n') {
                outcome = Outcome::Next;
                break;
            } else if (key == 'q') {
                outcome = Outcome::Quit;
                break;
            }
        }
    }
    if (status && outcome != Outcome::Signal)
        line.show(file, source, paused);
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

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (int status = read_options(argc, argv, options); status >= 0)
        return status;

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
    for (const auto& line : options.effects) {
        if (zerl_add_effect(line.c_str()) == 0) {
            zerl_shutdown();
            return exit_usage;
        }
    }

    const bool status_line = !options.quiet && isatty(STDOUT_FILENO);
    StderrRelay relay;
    if (status_line && isatty(STDERR_FILENO))
        relay.start();
    bool keys = isatty(STDIN_FILENO);
    enter_raw_mode();
    int status = exit_played;
    for (const auto& file : options.files) {
        if (ending_signal != 0)
            break;
        PZSOURCE source = zerl_source_create_from_file(file.c_str(), 0);
        if (source == nullptr) {
            // Why, as "No such file or directory", "not a regular file", "no decoder for
            // this format".
            const char* why = zerl_last_error();
            std::fprintf(stderr, "zerl-play: %s: %s\n", file.c_str(),
                why != nullptr && *why != '\0' ? why : "cannot be played");
            status = exit_unplayable;
            continue;
        }
        set_current(source);
        zerl_source_play(source, 0);
        zerl_source_set_finish_callback(source, on_finish);
        Outcome outcome = play(file, source, status_line, keys);
        set_current(nullptr);
        // The library has said why on stderr; the file was not played to its end.
        if (zerl_source_given_up(source))
            status = exit_unplayable;
        zerl_source_destroy(source);
        if (outcome == Outcome::Quit || outcome == Outcome::Signal)
            break;
    }
    restore_terminal();
    // Closes the device cleanly, a signal or not.
    zerl_shutdown();
    relay.stop();
    if (ending_signal != 0)
        return 128 + ending_signal;
    return status;
}
