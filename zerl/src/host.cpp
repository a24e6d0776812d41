// The library's state and its threads.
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
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "output.h"
#include "pipeline.h"
#include "plugins.h"
#include "stream.h"
#include "zerl.h"

using namespace zerl;

namespace {

constexpr int ring_frames = 16384;
constexpr auto deadline = std::chrono::seconds(5);

// Planar stereo frames decoded ahead of the mixer. Empty (no room) until its source's
// decoder has opened: a file that cannot be played costs no ring.
class Ring {
public:
    Ring() = default;
    explicit Ring(size_t frames)
        : left_(frames)
        , right_(frames)
    {
    }
    size_t size() const { return size_; }
    size_t room() const { return left_.size() - size_; }
    // Takes as many of `frames` as there is room for; answers how many.
    size_t push(const float* left, const float* right, size_t frames)
    {
        const size_t n = std::min(frames, room());
        for (size_t i = 0; i < n; ++i) {
            const size_t at = (head_ + size_ + i) % left_.size();
            left_[at] = left[i];
            right_[at] = right[i];
        }
        size_ += n;
        return n;
    }
    // Adds up to `frames` frames to `left` and `right`, taking them out; answers how many.
    size_t mix_into(float* left, float* right, size_t frames)
    {
        const size_t n = std::min(frames, size_);
        if (n == 0)
            return 0;
        for (size_t i = 0; i < n; ++i) {
            const size_t at = (head_ + i) % left_.size();
            left[i] += left_[at];
            right[i] += right_[at];
        }
        head_ = (head_ + n) % left_.size();
        size_ -= n;
        return n;
    }

private:
    std::vector<float> left_, right_;
    size_t head_ = 0, size_ = 0;
};

struct Source {
    enum class State { Idle, Playing, Stopped, Ended };
    uint64_t id = 0;
    std::string path;
    State state = State::Idle;
    PZFINISH callback = nullptr;
    bool notified = false;
    // Set by whoever lets go of the source (destroy, shutdown, a failed create): its
    // thread ends and frees the pipeline.
    bool removed = false;
    bool abandoned = false; // a decoder call overran the deadline
    bool in_call = false; // the thread is inside a decoder call since call_started
    Clock::time_point call_started;
    bool opened = false; // open_decoder has come back
    std::string open_error; // and said why it failed
    bool input_finished = false; // everything the pipeline gives is in the ring
    Clock::time_point late_since {}; // the mixer found it not ready; zero when it is
    int64_t frames_mixed = 0; // handed to the output, at the output rate
    int32_t length_ms = -1; // the decoder's measure, once open
    bool thread_waiting = false; // for room in the ring
    std::thread thread; // handed to Host::ended by the thread itself as it ends
    std::condition_variable room;
    Ring ring;
    // Applied as the ring is mixed, not as it is filled, so a change is heard at once.
    Gain gain;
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
    bool mixer_waiting = false;
    uint64_t last_id = 0; // never reused, across zerl_init calls too
    std::unordered_map<uint64_t, SourcePtr> sources;
    std::vector<SourcePtr> threads; // sources whose thread has not ended
    std::vector<std::thread> ended; // threads past their last use of the lock, to join
    std::deque<uint64_t> notifications;
    uint64_t notifying = 0; // whose notification runs now
    std::thread mixer;
    std::thread notifier;
    std::shared_ptr<PluginSet> plugins;
    std::unique_ptr<Output> output;
    Gain master; // the whole mix's level
};

constexpr int master_ramp_frames = output_rate / 50; // 20 ms

// Never destroyed: threads left behind may still run while the process exits.
Host& host()
{
    static Host* instance = new Host;
    return *instance;
}

// Handles are ids, so that a freed handle never names a later source.
PZSOURCE handle_of(uint64_t id)
{
    return reinterpret_cast<PZSOURCE>(static_cast<uintptr_t>(id));
}

uint64_t id_of(PZSOURCE source)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(source));
}

Source* find(Host& h, PZSOURCE handle)
{
    auto it = h.sources.find(id_of(handle));
    return it != h.sources.end() ? it->second.get() : nullptr;
}

thread_local std::string last_error;

bool on_host_thread(const Host& h)
{
    auto self = std::this_thread::get_id();
    return self == h.notifier.get_id() || self == h.mixer.get_id();
}

// Wakes the source's thread if it waits for room; otherwise it sees the flags the next
// time it takes the lock.
void wake_thread(Source& source)
{
    if (source.thread_waiting)
        source.room.notify_all();
}

void queue_notification(Host& h, Source& source)
{
    if (source.callback != nullptr && !source.notified) {
        h.notifications.push_back(source.id);
        h.notifier_wake.notify_one();
    }
}

// Abandons `source` when its thread's decoder call has overrun the deadline: what it
// decoded before is still heard, then it ends as if its stream had.
void watch(Host& h, Source& source, Clock::time_point now)
{
    if (source.abandoned || !source.in_call || now - source.call_started < deadline)
        return;
    source.abandoned = true;
    source.input_finished = true;
    wake_thread(source);
    h.mixer_wake.notify_one();
    std::fprintf(stderr, "zerl: %s: the decoder has not answered for %d s; giving up on it\n",
        source.path.c_str(), int(deadline.count()));
}

// The mixer need not wait for it: it has a block, or all it will ever have.
bool ready(const Source& source)
{
    return source.ring.size() >= size_t(block_frames) || source.input_finished || source.abandoned;
}

// Decoding resumes once half the ring is free, so that the source's thread wakes seldom.
constexpr size_t half_ring = ring_frames / 2;

void wait_for_room(std::unique_lock<std::mutex>& held, Source& source)
{
    source.thread_waiting = true;
    source.room.wait(held,
        [&] { return source.removed || source.abandoned || source.ring.room() >= half_ring; });
    source.thread_waiting = false;
}

// [the source's thread] Opens the decoder, then decodes ahead until the ring is full,
// the stream ends or the source is let go. Decoder calls run without the lock.
void run_source(Host& h, SourcePtr source, std::shared_ptr<PluginSet> plugins)
{
    std::unique_ptr<Pipeline> pipeline;
    std::unique_lock held(h.lock, std::defer_lock);
    std::string why;
    Ring ring;
    try {
        if (auto decoder = open_decoder(source->path, plugins->decoders(), why))
            pipeline = std::make_unique<Pipeline>(std::move(decoder), plugins->effects());
        if (pipeline != nullptr)
            ring = Ring(ring_frames);
    } catch (...) {
        pipeline.reset();
        why = "the decoder failed";
    }
    held.lock();
    source->ring = std::move(ring);
    source->in_call = false;
    source->opened = true;
    if (pipeline != nullptr)
        source->length_ms = pipeline->length_ms();
    if (pipeline == nullptr)
        source->open_error = why.empty() ? no_decoder : why;
    h.source_news.notify_all();

    std::vector<float> left, right;
    size_t given = 0; // of left and right, already in the ring
    bool more = pipeline != nullptr;
    while (pipeline != nullptr && !source->removed && !source->abandoned) {
        if (given == left.size()) {
            if (!more) {
                source->input_finished = true;
                if (h.mixer_waiting)
                    h.mixer_wake.notify_one();
                break;
            }
            // Once woken it decodes until the ring is full, then sleeps until half is free.
            if (source->ring.room() == 0) {
                wait_for_room(held, *source);
                continue;
            }
            source->in_call = true;
            source->call_started = Clock::now();
            held.unlock();
            try {
                more = pipeline->next(left, right);
            } catch (...) {
                more = false;
                left.clear();
                right.clear();
            }
            given = 0;
            held.lock();
            source->in_call = false;
            continue;
        }
        const size_t pushed
            = source->ring.push(left.data() + given, right.data() + given, left.size() - given);
        given += pushed;
        if (pushed > 0 && h.mixer_waiting)
            h.mixer_wake.notify_one();
        if (given < left.size())
            wait_for_room(held, *source);
    }
    // The decoder and effects go on this thread, before the plug-ins may be unloaded; a
    // destroy that hangs is watched like any other call.
    if (pipeline != nullptr && !source->abandoned) {
        source->in_call = true;
        source->call_started = Clock::now();
    }
    held.unlock();
    pipeline.reset();
    held.lock();
    source->in_call = false;
    h.threads.erase(std::find(h.threads.begin(), h.threads.end(), source));
    h.ended.push_back(std::move(source->thread));
    h.source_news.notify_all();
    held.unlock();
    plugins.reset();
}

// Leaves `source` stopped; when its notification runs on another thread, waits for it.
void stop_locked(Host& h, std::unique_lock<std::mutex>& held, Source& source)
{
    if (source.state == Source::State::Ended)
        source.notified = true; // a notification not yet begun is not sent
    else
        source.state = Source::State::Stopped;
    const uint64_t id = source.id;
    h.notification_done.wait(held,
        [&] { return h.notifying != id || std::this_thread::get_id() == h.notifier.get_id(); });
}

void mix_loop(Host& h)
{
    std::vector<float> left(block_frames), right(block_frames), interleaved(2 * block_frames);
    std::vector<float> source_left(block_frames), source_right(block_frames);
    std::vector<SourcePtr> playing;
    std::vector<uint64_t> ended;
    std::unique_lock held(h.lock);
    while (!h.stopping) {
        const auto now = Clock::now();
        playing.clear();
        for (auto& [id, source] : h.sources) {
            watch(h, *source, now);
            if (source->state == Source::State::Playing)
                playing.push_back(source);
        }
        if (playing.empty()) {
            held.unlock();
            h.output->idle();
            held.lock();
            h.mixer_wake.wait(held, [&] {
                return h.stopping || std::any_of(h.sources.begin(), h.sources.end(), [](auto& s) {
                    return s.second->state == Source::State::Playing;
                });
            });
            continue;
        }
        // Waits for late sources: for all of them while nobody would hear the wait, else
        // at most the output's patience, once per stall. A source whose decoder hangs is
        // abandoned meanwhile.
        bool any_ready = false, wait_more = false;
        auto hang_ends = Clock::time_point::max(), patience_ends = hang_ends;
        const auto patience = h.output->patience();
        for (auto& source : playing) {
            if (ready(*source)) {
                source->late_since = {};
                any_ready = true;
                continue;
            }
            if (source->late_since == Clock::time_point {})
                source->late_since = now;
            if (source->in_call)
                hang_ends = std::min(hang_ends, source->call_started + deadline);
            if (now - source->late_since < patience) {
                wait_more = true;
                patience_ends = std::min(patience_ends, source->late_since + patience);
            }
        }
        if (!any_ready || wait_more) {
            const auto wake = any_ready ? std::min(hang_ends, patience_ends) : hang_ends;
            h.mixer_waiting = true;
            if (wake == Clock::time_point::max())
                h.mixer_wake.wait(held);
            else
                h.mixer_wake.wait_until(held, wake);
            h.mixer_waiting = false;
            continue;
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        size_t produced = 0;
        ended.clear();
        for (auto& source : playing) {
            if (source->state != Source::State::Playing)
                continue;
            std::fill(source_left.begin(), source_left.end(), 0.0f);
            std::fill(source_right.begin(), source_right.end(), 0.0f);
            const size_t mixed
                = source->ring.mix_into(source_left.data(), source_right.data(), block_frames);
            source->gain.apply(source_left.data(), source_right.data(), int(mixed));
            for (size_t i = 0; i < mixed; ++i) {
                left[i] += source_left[i];
                right[i] += source_right[i];
            }
            source->frames_mixed += int64_t(mixed);
            produced = std::max(produced, mixed);
            if (source->thread_waiting && source->ring.room() >= half_ring)
                source->room.notify_one();
            if (source->ring.size() == 0 && source->input_finished)
                ended.push_back(source->id);
        }
        h.master.apply(left.data(), right.data(), int(produced));
        held.unlock();
        // When every source ended inside this block, only its sounding part is handed on,
        // within full scale: sources added up, or raised by a gain, clip here alone.
        for (size_t i = 0; i < produced; ++i) {
            interleaved[2 * i] = std::clamp(left[i], -1.0f, 1.0f);
            interleaved[2 * i + 1] = std::clamp(right[i], -1.0f, 1.0f);
        }
        if (produced > 0)
            h.output->write(interleaved.data(), int(produced));
        held.lock();
        // The last samples are with the output now; a source stopped meanwhile stays silent.
        for (uint64_t id : ended) {
            auto it = h.sources.find(id);
            if (it != h.sources.end() && it->second->state == Source::State::Playing) {
                it->second->state = Source::State::Ended;
                queue_notification(h, *it->second);
            }
        }
    }
}

void notify_loop(Host& h)
{
    std::unique_lock held(h.lock);
    for (;;) {
        h.notifier_wake.wait(held, [&] { return h.stopping || !h.notifications.empty(); });
        if (h.stopping)
            return;
        const uint64_t id = h.notifications.front();
        h.notifications.pop_front();
        auto it = h.sources.find(id);
        if (it == h.sources.end())
            continue;
        Source& source = *it->second;
        if (source.state != Source::State::Ended || source.notified || source.callback == nullptr)
            continue;
        source.notified = true;
        PZFINISH callback = source.callback;
        h.notifying = id;
        held.unlock();
        // The callback may destroy the source; it is not touched afterwards.
        callback(handle_of(id));
        held.lock();
        h.notifying = 0;
        h.notification_done.notify_all();
    }
}

// Joins the threads that have ended; outside the lock, which they no longer take.
void join_ended(Host& h, std::unique_lock<std::mutex>& held)
{
    std::vector<std::thread> ended;
    ended.swap(h.ended);
    held.unlock();
    for (auto& thread : ended)
        if (thread.joinable())
            thread.join();
    held.lock();
}

// Lets go of a source's thread: it ends as soon as its decoder call returns.
void release(Source& source)
{
    source.removed = true;
    wake_thread(source);
}

} // namespace

extern "C" {

ZERL_API int32_t zerl_init(const char* plugin_folder)
{
    Host& h = host();
    if (h.running)
        return 1;
    auto plugins = std::make_shared<PluginSet>();
    if (plugin_folder != nullptr)
        plugins->load(plugin_folder);
    h.plugins = plugins;
    h.output = make_output();
    h.master.reset();
    h.stopping = false;
    try {
        h.mixer = std::thread(mix_loop, std::ref(h));
        h.notifier = std::thread(notify_loop, std::ref(h));
    } catch (...) {
        {
            std::lock_guard guard(h.lock);
            h.stopping = true;
        }
        h.mixer_wake.notify_all();
        if (h.mixer.joinable())
            h.mixer.join();
        h.output.reset();
        h.plugins.reset();
        return 0;
    }
    h.running = true;
    return 1;
}

ZERL_API int32_t zerl_shutdown(void)
{
    Host& h = host();
    if (!h.running)
        return 1;
    if (on_host_thread(h))
        return 0;
    std::unique_lock held(h.lock);
    h.stopping = true;
    for (auto& [id, source] : h.sources)
        release(*source);
    h.sources.clear();
    h.notifications.clear();
    h.mixer_wake.notify_all();
    h.notifier_wake.notify_all();
    held.unlock();
    h.mixer.join();
    h.notifier.join();
    // What the device still holds is played out before it closes.
    h.output->drain();
    h.output.reset();
    held.lock();
    // Source threads end at once unless inside a decoder call; one that overruns the
    // deadline is left behind with the plug-ins it uses.
    for (;;) {
        const auto now = Clock::now();
        auto wake = Clock::time_point::max();
        for (auto& source : h.threads) {
            watch(h, *source, now);
            if (!source->abandoned)
                wake = std::min(
                    wake, source->in_call ? source->call_started + deadline : now + deadline);
        }
        if (wake == Clock::time_point::max())
            break;
        h.source_news.wait_until(held, wake);
    }
    // Those left behind are let go; should one return later, nobody joins it.
    for (auto& source : h.threads)
        if (source->thread.joinable())
            source->thread.detach();
    join_ended(h, held);
    h.running = false;
    held.unlock();
    h.plugins.reset();
    return 1;
}

ZERL_API PZSOURCE zerl_source_create_from_file(const char* path, int32_t flags)
{
    (void)flags;
    Host& h = host();
    if (path == nullptr) {
        last_error = "no file name";
        return nullptr;
    }
    try {
        auto source = std::make_shared<Source>();
        source->path = path;
        std::unique_lock held(h.lock);
        join_ended(h, held);
        if (!h.running || h.stopping) {
            last_error = "the library is not started";
            return nullptr;
        }
        source->id = ++h.last_id;
        source->in_call = true; // opening
        source->call_started = Clock::now();
        h.threads.push_back(source);
        try {
            source->thread = std::thread(run_source, std::ref(h), source, h.plugins);
        } catch (...) {
            h.threads.pop_back();
            last_error = "no thread for the source";
            return nullptr;
        }
        // Waits for the decoder's open, at most until the watchdog gives up on it.
        while (!source->opened && !h.stopping && !source->abandoned) {
            h.source_news.wait_until(held, source->call_started + deadline);
            watch(h, *source, Clock::now());
        }
        if (!source->opened || h.stopping) {
            release(*source);
            last_error = h.stopping ? "the library is shutting down"
                                    : "the decoder did not answer within 5 s";
            return nullptr;
        }
        if (!source->open_error.empty()) {
            last_error = source->open_error;
            // Its thread has nothing left to do: joined here, so that nothing of it runs
            // once this returns.
            h.source_news.wait(held, [&] {
                return std::find(h.threads.begin(), h.threads.end(), source) == h.threads.end();
            });
            join_ended(h, held);
            return nullptr;
        }
        h.sources.emplace(source->id, source);
        return handle_of(source->id);
    } catch (...) {
        last_error = "out of memory";
        return nullptr;
    }
}

ZERL_API const char* zerl_last_error(void)
{
    return last_error.c_str();
}

ZERL_API int32_t zerl_source_play(PZSOURCE source, int32_t flags)
{
    (void)flags;
    Host& h = host();
    std::lock_guard guard(h.lock);
    Source* s = find(h, source);
    if (s == nullptr || s->state == Source::State::Ended)
        return 0;
    s->state = Source::State::Playing;
    h.mixer_wake.notify_one();
    return 1;
}

ZERL_API int32_t zerl_source_set_finish_callback(PZSOURCE source, PZFINISH callback)
{
    Host& h = host();
    std::lock_guard guard(h.lock);
    Source* s = find(h, source);
    if (s == nullptr)
        return 0;
    s->callback = callback;
    if (s->state == Source::State::Ended)
        queue_notification(h, *s);
    return 1;
}

ZERL_API int32_t zerl_source_stop(PZSOURCE source)
{
    Host& h = host();
    std::unique_lock held(h.lock);
    Source* s = find(h, source);
    if (s == nullptr)
        return 0;
    stop_locked(h, held, *s);
    return 1;
}

ZERL_API int32_t zerl_source_destroy(PZSOURCE source)
{
    Host& h = host();
    std::unique_lock held(h.lock);
    Source* s = find(h, source);
    if (s == nullptr)
        return 0;
    stop_locked(h, held, *s);
    // Another thread may have destroyed it while we waited; the id is never reused.
    auto it = h.sources.find(id_of(source));
    if (it == h.sources.end())
        return 0;
    release(*it->second);
    h.sources.erase(it);
    return 1;
}

ZERL_API int32_t zerl_source_get_time(PZSOURCE source, int32_t* position_ms, int32_t* length_ms)
{
    Host& h = host();
    std::lock_guard guard(h.lock);
    Source* s = find(h, source);
    if (s == nullptr)
        return 0;
    if (position_ms != nullptr)
        *position_ms = static_cast<int32_t>(
            std::min<int64_t>(s->frames_mixed * 1000 / output_rate, INT32_MAX));
    if (length_ms != nullptr)
        *length_ms = s->length_ms;
    return 1;
}

ZERL_API int32_t zerl_source_given_up(PZSOURCE source)
{
    Host& h = host();
    std::lock_guard guard(h.lock);
    Source* s = find(h, source);
    return s != nullptr && s->abandoned ? 1 : 0;
}

ZERL_API int32_t zerl_source_set_gain(PZSOURCE source, float gain_db, int32_t ramp_ms)
{
    Host& h = host();
    std::lock_guard guard(h.lock);
    Source* s = find(h, source);
    if (s == nullptr)
        return 0;
    const int64_t ms = std::clamp<int64_t>(ramp_ms, 0, 60000);
    s->gain.set(gain_db, int(ms * output_rate / 1000));
    return 1;
}

ZERL_API int32_t zerl_set_master_gain(float gain_db)
{
    Host& h = host();
    std::lock_guard guard(h.lock);
    if (!h.running)
        return 0;
    h.master.set(gain_db, master_ramp_frames);
    return 1;
}

ZERL_API int32_t zerl_add_effect(const char* setting)
{
    Host& h = host();
    if (setting == nullptr || !h.running)
        return 0;
    const size_t before = h.plugins->effects().size();
    h.plugins->add_effect(setting, setting);
    return h.plugins->effects().size() > before ? 1 : 0;
}

ZERL_API void* zerl_address_get(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (std::strcmp(name, "stream_read") == 0)
        return reinterpret_cast<void*>(&zerl::stream_read);
    if (std::strcmp(name, "stream_seek") == 0)
        return reinterpret_cast<void*>(&zerl::stream_seek);
    if (std::strcmp(name, "stream_tell") == 0)
        return reinterpret_cast<void*>(&zerl::stream_tell);
    return nullptr;
}

} // extern "C"
