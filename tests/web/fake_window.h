// A stand-in for the jukebox's window thread: its own thread owns a small queue of songs,
// runs the bridge's commands when woken and publishes after every change, as the jukebox
// does. The handler tests and the browser test's server use it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge.h"

// Once the constructor has started the thread, state_, library_ and song_ends_ are the window
// thread's alone and need no lock. lock_ guards the two flags and commands_; the atomics are set
// or read directly by the tests. Tests therefore see the state only through the snapshots
// published on the bridge.
class FakeWindow {
public:
    // `song_seconds`: how long each song plays before the next in the queue starts.
    explicit FakeWindow(double song_seconds = 3600)
        : bridge_([this] { return Wake(); })
        , song_seconds_(song_seconds)
    {
        library_ = std::make_shared<WebLibrary>();
        for (int album = 1; album <= 3; ++album) {
            WebAlbum entry { album, "Artist " + std::to_string(album),
                "Album " + std::to_string(album), "", {} };
            for (int song = 1; song <= 4; ++song)
                entry.songs.push_back("Song " + std::to_string(album) + "." + std::to_string(song));
            library_->push_back(entry);
        }
        // Queues 0101, 0202, 0303, 0104 and 0205; NextSong below takes the first, so a test finds
        // 0202 at position 0 and 0303 at position 1.
        for (int i = 0; i < 5; ++i)
            state_.queue.push_back(Song(1 + i % 3, 1 + i));
        state_.credits_on = true;
        // The handler tests count on this range: they send -31 and 0 as volumes just outside it.
        state_.volume_min = -30;
        state_.volume_max = -2;
        state_.volume = -10;
        state_.settings = { { "credits", "1" }, { "volume_min", "-30" }, { "web", "on" } };
        state_.setting_problems = { "orvex.conf:7: bad value \"loud\" for volume (ignored)" };
        state_.problems = { { "2026-12-25 10:58:12", "damaged cover",
            "/music/03 - Artist 3 - Album 3/cover.jpg" } };
        // Runs before the thread exists, so it may touch state_ here, and a first snapshot is
        // published before any request can ask for one.
        NextSong();
        thread_ = std::thread([this] { Loop(); });
    }

    ~FakeWindow()
    {
        {
            // Set under the lock, so the loop cannot check the flag, miss the change and then
            // sleep through the notify.
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }

    WebBridge& Bridge() { return bridge_; }
    // Holds the window thread (a slow paint) for `duration` at its next wake.
    void HoldNextWake(std::chrono::milliseconds duration) { hold_ = duration; }
    // Wakes refused (the message could not be posted).
    void RefuseWakes(bool refuse) { refuse_ = refuse; }
    int CommandsRun() const { return commands_run_; }
    std::vector<WebCommand> Commands()
    {
        // Returns a copy made under the lock, because the window thread may be appending
        // meanwhile.
        std::lock_guard guard(lock_);
        return commands_;
    }

    static WebSong Song(int album, int track)
    {
        char code[8];
        std::snprintf(code, sizeof code, "%02d%02d", album, track);
        return { code, "Artist " + std::to_string(album), "Album " + std::to_string(album),
            "Song " + std::to_string(album) + "." + std::to_string(track) };
    }

private:
    bool Wake()
    {
        // Refuses before the flag is set, so the loop is not woken and the bridge learns that
        // nobody will come for the command.
        if (refuse_)
            return false;
        {
            std::lock_guard guard(lock_);
            woken_flag_ = true;
        }
        woken_.notify_all();
        return true;
    }

    // [window thread]
    void NextSong()
    {
        // Takes the front of the queue as the current song and counts it as paid; an empty queue
        // means stopped, with no song and no time left.
        state_.playing = !state_.queue.empty();
        if (state_.playing) {
            state_.now = state_.queue.front();
            state_.queue.erase(state_.queue.begin());
            state_.total.paid++;
            state_.today.paid++;
            state_.week.paid++;
        } else {
            state_.now = {};
        }
        state_.seconds_total = state_.seconds_left = state_.playing ? song_seconds_ : 0;
        // Stopped, nothing ends until a command comes.
        const double seconds = state_.playing ? song_seconds_ : 3600;
        song_ends_ = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds));
        Publish();
    }

    void Publish()
    {
        // The moment seconds_left was true, from which a reader can work out the time left now.
        state_.taken = std::chrono::steady_clock::now();
        state_.library = library_;
        state_.days = { { "2026-12-24", { 3, 1, 5, 0, 2 } }, { "2026-12-25", state_.today } };
        state_.top_songs = { { Song(1, 1), 4 }, { Song(2, 2), 2 } };
        bridge_.Publish(state_);
    }

    // Runs on the window thread, inside RunCommands. A false outcome is a refusal and publishes
    // nothing; each accepted command publishes once, through NextSong or at the end.
    WebOutcome Run(const WebCommand& command)
    {
        {
            // Logged before it is judged, so a refused command also shows in Commands and
            // CommandsRun.
            std::lock_guard guard(lock_);
            commands_.push_back(command);
        }
        ++commands_run_;
        switch (command.action) {
        case WebAction::Skip:
            if (!state_.playing)
                return { false, "nothing is playing" };
            NextSong();
            return { true, "skipped" };
        case WebAction::Remove:
            // The page names both position and code, because the queue may have moved since it was
            // drawn: position 0 with code 0399 is refused while 0202 stands there.
            if (command.position >= static_cast<int32_t>(state_.queue.size())
                || state_.queue[command.position].code != command.code)
                return { false, "the queue has changed: nothing removed" };
            state_.queue.erase(state_.queue.begin() + command.position);
            break;
        case WebAction::StopAndClear:
            // With the queue emptied first, NextSong finds nothing to play and goes to the stopped
            // state.
            state_.queue.clear();
            NextSong();
            return { true, "stopped, the queue is empty" };
        case WebAction::Volume:
            state_.volume = command.volume;
            break;
        case WebAction::FreeCredits:
            state_.credits += command.credits;
            state_.today.free_credits += command.credits;
            break;
        case WebAction::Rescan:
            break;
        }
        Publish();
        return { true, "done" };
    }

    void Loop()
    {
        std::unique_lock guard(lock_);
        while (!stopping_) {
            // Sleeps until a wake, a stop or the end of the song; the flags in the condition
            // filter out spurious wake-ups.
            woken_.wait_until(guard, song_ends_, [this] { return stopping_ || woken_flag_; });
            if (stopping_)
                break;
            // Cleared before the commands run, so a wake that arrives during them stays set and
            // brings another pass.
            const bool woken = woken_flag_;
            woken_flag_ = false;
            // Released for the work below: Run takes lock_ itself and would deadlock, and Wake
            // must not wait for a slow command.
            guard.unlock();
            if (const auto hold = hold_.exchange(std::chrono::milliseconds(0));
                woken && hold.count())
                std::this_thread::sleep_for(hold);
            if (woken)
                bridge_.RunCommands([this](const WebCommand& command) { return Run(command); });
            if (std::chrono::steady_clock::now() >= song_ends_) {
                // A song that ends by itself with nothing queued is followed by a random one, so
                // the music goes on; a skip on an empty queue stops it instead.
                if (state_.playing && state_.queue.empty())
                    state_.queue.push_back(Song(1 + std::rand() % 3, 1 + std::rand() % 4));
                NextSong();
            }
            guard.lock();
        }
    }

    WebBridge bridge_;
    double song_seconds_;
    WebSnapshot state_; // the window thread's own
    std::shared_ptr<WebLibrary> library_;
    std::chrono::steady_clock::time_point song_ends_;
    std::mutex lock_;
    std::condition_variable woken_;
    bool woken_flag_ = false, stopping_ = false;
    std::atomic<std::chrono::milliseconds> hold_ { std::chrono::milliseconds(0) };
    std::atomic<bool> refuse_ { false };
    std::atomic<int> commands_run_ { 0 };
    std::vector<WebCommand> commands_;
    std::thread thread_;
};
