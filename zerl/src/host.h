// The library's state and its threads, shared by the parts of the host: the sources and
// their threads (source.cpp), the mixer and the notifier (mixer.cpp) and the C interface
// (api.cpp).
//
// Threads: each source has a thread of its own that opens its decoder and decodes ahead
// into the source's ring; the mixer thread sums the rings of the playing sources and
// hands the blocks to the output; the notifier thread calls finish notifications, so
// that a notification may take its time (open the next file) without the sound
// stopping. Every field of Host and of each Source is guarded by Host::lock, except the
// output, which only zerl_init, zerl_shutdown and the mixer use, and a source's
// pipeline, which belongs to its thread alone.
//
// The watchdog: a decoder call that has not returned after `deadline` abandons its
// source. The source ends (its notification is sent), every operation on it returns at
// once, and its thread is left behind; whatever that thread holds, the plug-ins
// included, is released if it ever returns. Every other source thread is joined, the
// last by zerl_shutdown, so that no code of the library or of a plug-in runs once it
// has returned.
#pragma once

#include <time.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "output.h"
#include "plugins.h"
#include "ring.h"
#include "stages.h"
#include "zerl.h"

namespace zerl {

// The steady clock's time, to within a scheduler tick.
inline Clock::time_point coarse_now()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return Clock::time_point(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

// Three seconds decoded ahead: a source's thread wakes to fill the half that is free, and
// the mixer, when nobody hears it wait, waits for half of it; so either wakes seldom.
constexpr int ring_frames = 131072;
constexpr auto deadline = std::chrono::seconds(5);

// Fields marked [atomic] are read without the lock (by the source's thread, or by the
// mixer while it mixes); they are written under it, except where said.
struct Source {
    enum class State { Idle, Playing, Stopped, Ended };
    uint64_t id = 0;
    std::string path;
    State state = State::Idle;
    PZFINISH callback = nullptr;
    bool notified = false;
    // Set by whoever lets go of the source (destroy, shutdown, a failed create): its
    // thread ends and frees the pipeline. [atomic]
    std::atomic<bool> removed { false };
    std::atomic<bool> abandoned { false }; // a decoder call overran the deadline [atomic]
    bool opened = false; // open_decoder has come back
    std::string open_error; // and said why it failed
    bool input_finished = false; // everything the pipeline gives is in the ring
    Clock::time_point late_since {}; // the mixer found it not ready; zero when it is
    int64_t frames_mixed = 0; // handed to the output, at the output rate
    int32_t length_ms = -1; // the decoder's measure, once open
    bool length_known = false; // measured (once the first samples are out)
    bool drained = false; // its last sample has been mixed
    // Chaining: `next` starts at the sample where this one ends; `previous` is the
    // source this one is to follow; `followed_by` the one that began where it ended.
    uint64_t next = 0, previous = 0, followed_by = 0;
    // A seek asked of the source's thread: done once seek_done reaches seek_asked.
    int32_t seek_ms = 0;
    std::atomic<uint64_t> seek_asked { 0 }; // [atomic]
    uint64_t seek_done = 0;
    bool seek_ok = false;
    bool thread_waiting = false; // for room in the ring, or for news once all is decoded
    // The mixer waits for this many frames in the ring; the source's thread wakes it
    // when there are. [atomic]
    std::atomic<size_t> mixer_wants { SIZE_MAX };
    std::thread thread; // handed to Host::ended by the thread itself as it ends
    std::condition_variable room;
    Ring ring; // made once, before the source is handed out; then lock-free
    // The effects, run by the mixer as it takes the ring (beside the decoding, on
    // another core), made with the ring. The plug-ins stay loaded while they live.
    std::shared_ptr<PluginSet> effect_plugins;
    std::unique_ptr<EffectChain> effects;
    // Applied as the ring is mixed, not as it is filled, so a change is heard at once.
    // The mixer's alone; the levels set since its last block wait in gain_asked (dB, ramp
    // frames), taken in order at its next.
    Gain gain;
    std::vector<std::pair<float, int>> gain_asked;

    // [the source's thread, lock-free] Around each decoder call, for the watchdog. The
    // start is read from the coarse clock: a few ms are nothing to a 5 s deadline, and
    // the fine one is a system call on some virtual machines, once a block. Release
    // stores, not full fences: the watchdog that sees the call sees its start, and one
    // that looks just as the call ends abandons a source whose thread then stops at
    // once, which it must survive anyway.
    void begin_call()
    {
        call_started_.store(coarse_now().time_since_epoch().count(), std::memory_order_release);
        in_call_.store(true, std::memory_order_release);
    }
    void end_call() { in_call_.store(false, std::memory_order_release); }
    bool in_call() const { return in_call_.load(std::memory_order_acquire); }
    Clock::time_point call_started() const
    {
        return Clock::time_point(Clock::duration(call_started_.load(std::memory_order_acquire)));
    }

private:
    std::atomic<bool> in_call_ { false };
    std::atomic<Clock::rep> call_started_ { 0 };
};

using SourcePtr = std::shared_ptr<Source>;

struct Host {
    std::mutex lock;
    std::condition_variable mixer_wake;
    std::condition_variable notifier_wake;
    std::condition_variable notification_done;
    std::condition_variable source_news; // a source opened, or a source thread ended
    bool running = false;
    bool stopping = false;
    std::atomic<bool> mixer_waiting { false }; // [atomic]
    uint64_t last_id = 0; // never reused, across zerl_init calls too
    std::unordered_map<uint64_t, SourcePtr> sources;
    std::vector<SourcePtr> threads; // sources whose thread has not ended
    std::vector<std::thread> ended; // threads past their last use of the lock, to join
    std::deque<uint64_t> notifications;
    uint64_t notifying = 0; // whose notification runs now
    std::thread mixer;
    std::thread notifier;
    std::shared_ptr<PluginSet> plugins;
    std::string extensions; // as zerl_supported_extensions gives them
    std::unique_ptr<Output> output;
    Gain master; // the whole mix's level; the mixer's alone
    bool master_pending = false; // a new level for it, taken at the mixer's next block
    float master_db = 0.0f;
    // Written by the mixer thread: when a block with sound last went to the output (steady
    // clock, ns; 0: never), and whether the output reaches a device.
    std::atomic<int64_t> sounded_at { 0 };
    std::atomic<bool> reaches { true };
};

constexpr int master_ramp_frames = output_rate / 50; // 20 ms

// Never destroyed: threads left behind may still run while the process exits.
Host& host();

// Handles are ids, so that a freed handle never names a later source.
inline PZSOURCE handle_of(uint64_t id)
{
    return reinterpret_cast<PZSOURCE>(static_cast<uintptr_t>(id));
}

inline uint64_t id_of(PZSOURCE source)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(source));
}

Source* find(Host& h, PZSOURCE handle);
Source* find_id(Host& h, uint64_t id);
// Cuts `source` out of a chain: as the follower of another, or as the leader of one.
void unchain_follower(Host& h, Source& source);
void unchain_leader(Host& h, Source& source);
bool on_host_thread(const Host& h);
void queue_notification(Host& h, Source& source);
// Joins the threads that have ended; outside the lock, which they no longer take.
void join_ended(Host& h, std::unique_lock<std::mutex>& held);

// Sources (source.cpp). All but run_source are called with Host::lock held.
void wake_thread(Source& source);
void watch(Host& h, Source& source, Clock::time_point now);
// The first source of the chain that starts with `source` for which the mixer must wait
// before it mixes a block, or null when it need not wait.
Source* late_in_chain(Host& h, Source& source);
// The stopped source chained to start where `source` ends, or null.
Source* chained_next(Host& h, const Source& source);
void run_source(Host& h, SourcePtr source, std::shared_ptr<PluginSet> plugins);
void stop_locked(Host& h, std::unique_lock<std::mutex>& held, Source& source);
void release(Source& source);
// Decoding resumes once half the ring is free, so that the source's thread wakes seldom.
constexpr size_t half_ring = ring_frames / 2;

// The host's threads (mixer.cpp).
void mix_loop(Host& h);
void notify_loop(Host& h);

} // namespace zerl
