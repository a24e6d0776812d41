// The library's state and its two threads.
//
// Threads: the mixer thread decodes every playing source, mixes and hands blocks to the
// output; the notifier thread calls finish notifications, so that a notification may
// take its time (open the next file) without the sound stopping. Every field of Host and
// of each zerl_source is guarded by Host::lock, except the plug-in set and the output,
// which only zerl_init and zerl_shutdown change, and a source's pipeline, which only the
// mixer uses once the source is published (while in_mix, without the lock).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "output.h"
#include "pipeline.h"
#include "plugins.h"
#include "stream.h"
#include "zerl.h"

using namespace zerl;

struct zerl_source {
    enum class State { Idle, Playing, Stopped, Ended };
    uint64_t id = 0; // tells a source from a later one at the same address
    std::unique_ptr<Pipeline> pipeline;
    State state = State::Idle;
    PZFINISH callback = nullptr;
    bool notified = false;
    bool in_mix = false; // the mixer is decoding it right now, outside the lock
};

namespace {

constexpr int block_frames = 1024;

struct Host {
    std::mutex lock;
    std::condition_variable mixer_wake;
    std::condition_variable notifier_wake;
    std::condition_variable notification_done;
    std::condition_variable mix_done;
    bool running = false;
    bool stopping = false;
    uint64_t last_id = 0;
    std::vector<zerl_source*> sources;
    std::deque<std::pair<zerl_source*, uint64_t>> notifications;
    zerl_source* notifying = nullptr; // whose notification runs now
    std::thread mixer;
    std::thread notifier;
    PluginSet plugins;
    std::unique_ptr<Output> output;
};

// Never destroyed: the threads may still run while the process exits.
Host& host()
{
    static Host* instance = new Host;
    return *instance;
}

bool live(const Host& h, const zerl_source* source, uint64_t id)
{
    auto it = std::find(h.sources.begin(), h.sources.end(), source);
    return it != h.sources.end() && (*it)->id == id;
}

bool live(const Host& h, const zerl_source* source)
{
    return source != nullptr
        && std::find(h.sources.begin(), h.sources.end(), source) != h.sources.end();
}

bool on_host_thread(const Host& h)
{
    auto self = std::this_thread::get_id();
    return self == h.notifier.get_id() || self == h.mixer.get_id();
}

void queue_notification(Host& h, zerl_source* source)
{
    if (source->callback != nullptr && !source->notified) {
        h.notifications.emplace_back(source, source->id);
        h.notifier_wake.notify_one();
    }
}

// Leaves `source` stopped; when its notification runs on another thread, waits for it.
void stop_locked(Host& h, std::unique_lock<std::mutex>& held, zerl_source* source)
{
    source->state = zerl_source::State::Stopped;
    h.notification_done.wait(held,
        [&] { return h.notifying != source || std::this_thread::get_id() == h.notifier.get_id(); });
}

void mix_loop(Host& h)
{
    std::vector<float> left(block_frames), right(block_frames), interleaved(2 * block_frames);
    std::vector<zerl_source*> mixing;
    std::vector<std::pair<zerl_source*, uint64_t>> ended;
    auto playing = [&] {
        return std::any_of(h.sources.begin(), h.sources.end(),
            [](auto* s) { return s->state == zerl_source::State::Playing; });
    };
    std::unique_lock held(h.lock);
    while (!h.stopping) {
        if (!playing()) {
            held.unlock();
            h.output->idle();
            held.lock();
            h.mixer_wake.wait(held, [&] { return h.stopping || playing(); });
            continue;
        }
        mixing.clear();
        for (auto* source : h.sources) {
            if (source->state == zerl_source::State::Playing) {
                source->in_mix = true;
                mixing.push_back(source);
            }
        }
        held.unlock();
        // Decoding runs without the lock; destroy waits for in_mix to clear.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        int produced = 0;
        ended.clear();
        for (auto* source : mixing) {
            produced = std::max(
                produced, source->pipeline->mix_into(left.data(), right.data(), block_frames));
            if (source->pipeline->ended())
                ended.emplace_back(source, source->id);
        }
        held.lock();
        for (auto* source : mixing)
            source->in_mix = false;
        h.mix_done.notify_all();
        held.unlock();
        // When every source ended inside this block, only its sounding part is handed on.
        for (int i = 0; i < produced; ++i) {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
        if (produced > 0)
            h.output->write(interleaved.data(), produced);
        held.lock();
        // The last samples are with the output now; a source stopped meanwhile stays silent.
        for (auto [source, id] : ended) {
            if (live(h, source, id) && source->state == zerl_source::State::Playing) {
                source->state = zerl_source::State::Ended;
                queue_notification(h, source);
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
        auto [source, id] = h.notifications.front();
        h.notifications.pop_front();
        if (!live(h, source, id) || source->state != zerl_source::State::Ended || source->notified
            || source->callback == nullptr)
            continue;
        source->notified = true;
        PZFINISH callback = source->callback;
        h.notifying = source;
        held.unlock();
        // The callback may destroy `source`; it is not touched afterwards.
        callback(source);
        held.lock();
        h.notifying = nullptr;
        h.notification_done.notify_all();
    }
}

} // namespace

extern "C" {

ZERL_API int32_t zerl_init(const char* plugin_folder)
{
    Host& h = host();
    if (h.running)
        return 1;
    if (plugin_folder != nullptr)
        h.plugins.load(plugin_folder);
    h.output = make_output();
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
        h.plugins.unload();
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
    {
        std::lock_guard guard(h.lock);
        h.stopping = true;
    }
    h.mixer_wake.notify_all();
    h.notifier_wake.notify_all();
    h.output->cancel();
    h.mixer.join();
    h.notifier.join();
    h.output.reset();
    std::vector<zerl_source*> left;
    {
        std::lock_guard guard(h.lock);
        left.swap(h.sources);
        h.notifications.clear();
        h.running = false;
    }
    for (auto* source : left)
        delete source;
    h.plugins.unload();
    return 1;
}

ZERL_API PZSOURCE zerl_source_create_from_file(const char* path, int32_t flags)
{
    (void)flags;
    Host& h = host();
    if (path == nullptr || !h.running)
        return nullptr;
    try {
        auto decoder = open_decoder(path, h.plugins.decoders());
        if (decoder == nullptr)
            return nullptr;
        auto source = std::make_unique<zerl_source>();
        source->pipeline = std::make_unique<Pipeline>(std::move(decoder), h.plugins.effects());
        std::lock_guard guard(h.lock);
        if (h.stopping)
            return nullptr;
        source->id = ++h.last_id;
        h.sources.push_back(source.get());
        return source.release();
    } catch (...) {
        return nullptr;
    }
}

ZERL_API int32_t zerl_source_play(PZSOURCE source, int32_t flags)
{
    (void)flags;
    Host& h = host();
    std::lock_guard guard(h.lock);
    if (!live(h, source) || source->state == zerl_source::State::Ended)
        return 0;
    source->state = zerl_source::State::Playing;
    h.mixer_wake.notify_one();
    return 1;
}

ZERL_API int32_t zerl_source_set_finish_callback(PZSOURCE source, PZFINISH callback)
{
    Host& h = host();
    std::lock_guard guard(h.lock);
    if (!live(h, source))
        return 0;
    source->callback = callback;
    if (source->state == zerl_source::State::Ended)
        queue_notification(h, source);
    return 1;
}

ZERL_API int32_t zerl_source_stop(PZSOURCE source)
{
    Host& h = host();
    std::unique_lock held(h.lock);
    if (!live(h, source))
        return 0;
    stop_locked(h, held, source);
    return 1;
}

ZERL_API int32_t zerl_source_destroy(PZSOURCE source)
{
    Host& h = host();
    {
        std::unique_lock held(h.lock);
        if (!live(h, source))
            return 0;
        stop_locked(h, held, source);
        // Another thread may have destroyed it while we waited.
        auto it = std::find(h.sources.begin(), h.sources.end(), source);
        if (it == h.sources.end())
            return 0;
        h.sources.erase(it);
        h.mix_done.wait(held, [&] { return !source->in_mix; });
    }
    // Unreachable now: its decoder and effects are freed outside the lock.
    delete source;
    return 1;
}

ZERL_API int32_t zerl_source_get_time(PZSOURCE source, int32_t* position_ms, int32_t* length_ms)
{
    Host& h = host();
    std::lock_guard guard(h.lock);
    if (!live(h, source))
        return 0;
    if (position_ms != nullptr)
        *position_ms = static_cast<int32_t>(
            std::min<int64_t>(source->pipeline->frames_mixed() * 1000 / output_rate, INT32_MAX));
    if (length_ms != nullptr)
        *length_ms = source->pipeline->length_ms();
    return 1;
}

ZERL_API int32_t zerl_add_effect(const char* setting)
{
    Host& h = host();
    if (setting == nullptr || !h.running)
        return 0;
    const size_t before = h.plugins.effects().size();
    h.plugins.add_effect(setting, setting);
    return h.plugins.effects().size() > before ? 1 : 0;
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
