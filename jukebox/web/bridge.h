// Between the window thread, which alone owns the queue, the song playing and the owner
// state, and the web server's threads, which never touch them. The window thread
// publishes a copy of what the page shows; the server reads copies of it. A change the
// page asks for is a command that the window thread runs when it is woken (a posted
// message) and answers; the server waits for the answer a bounded time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct WebSong {
    std::string code; // the selection code, "0512"
    std::string artist, album, title;
};

struct WebCounts {
    int64_t coins = 0;
    int64_t free_credits = 0;
    int64_t paid = 0, free = 0, background = 0; // songs played
};

struct WebDay {
    std::string date; // YYYY-MM-DD
    WebCounts counts;
};

struct WebTopSong {
    WebSong song;
    int64_t plays = 0;
};

struct WebAlbum {
    int32_t number = 0;
    std::string artist, title;
    std::string cover_path; // a local path; served only because the jukebox named it
    std::vector<std::string> songs;
};

struct WebProblem {
    std::string when; // local time, "2026-12-25 11:02:03"
    std::string what; // "damaged cover", "unplayable file", "dead air", "sound device lost"
    std::string detail; // a path or a message
};

struct WebSetting {
    std::string key, value;
};

// The library changes rarely and is large: shared, not copied at each publish.
using WebLibrary = std::vector<WebAlbum>;

struct WebSnapshot {
    bool playing = false;
    bool background = false; // the song playing is background music
    WebSong now;
    std::string cover_path; // of the song playing; empty: none
    double seconds_left = 0; // at `taken`
    double seconds_total = 0;
    std::vector<WebSong> queue; // waiting, in order
    double volume = 0, volume_min = -40, volume_max = 0; // dB
    bool credits_on = false;
    int32_t credits = 0;
    WebCounts today, week, total;
    std::vector<WebDay> days; // the bookkeeping per day, oldest first
    std::vector<WebTopSong> top_songs;
    std::shared_ptr<const WebLibrary> library;
    std::vector<WebProblem> problems; // newest last
    std::vector<WebSetting> settings; // in force
    std::vector<std::string> setting_problems;
    std::chrono::steady_clock::time_point taken = std::chrono::steady_clock::now();
};

enum class WebAction { Skip, Remove, StopAndClear, Volume, FreeCredits, Rescan };

struct WebCommand {
    WebAction action = WebAction::Skip;
    int32_t position = 0; // Remove: the entry's place in the queue, from 0
    std::string code; // Remove: the code expected there, so a queue that moved is not hit
    double volume = 0; // Volume: dB
    int32_t credits = 0; // FreeCredits
};

struct WebOutcome {
    bool done = false;
    std::string message; // why not, or what happened
};

class WebBridge {
public:
    // `wake` asks the window thread to call RunCommands soon, from any thread (the
    // jukebox posts a message to its main window); false when it could not.
    explicit WebBridge(std::function<bool()> wake);

    // [window thread] The state as it is now; wakes the live streams.
    void Publish(WebSnapshot snapshot);
    // [window thread] Runs every command waiting, each through `run`, and answers it.
    void RunCommands(const std::function<WebOutcome(const WebCommand&)>& run);

    // [server threads] A copy of the last state published, and its version (0: none yet).
    WebSnapshot Snapshot(uint64_t* version = nullptr) const;
    // [server threads] Waits until a version newer than `seen` is published, the bridge
    // closes or `timeout` passes; the version then in force.
    uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;
    // [server threads] Hands a command to the window thread and waits at most `timeout`
    // for its answer; nothing when none came (the command is then dropped, unless the
    // window thread had already begun it).
    std::optional<WebOutcome> Run(const WebCommand& command, std::chrono::milliseconds timeout);

    // Every wait ends and no command is taken any more (before the server stops).
    void Close();
    bool Closed() const;

private:
    struct Pending {
        WebCommand command;
        enum { Waiting, Running, Answered, Dropped } state = Waiting;
        WebOutcome outcome;
    };
    std::function<bool()> wake_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_; // a publish, an answer or the close
    WebSnapshot snapshot_;
    uint64_t version_ = 0;
    std::deque<std::shared_ptr<Pending>> pending_;
    bool closed_ = false;
};
