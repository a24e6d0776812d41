// The C interface. Each entry runs inside one guard: nothing a C caller cannot catch
// unwinds out of it, and a failure inside (out of memory, no thread) gives the entry's
// documented failure.
#include <algorithm>
#include <climits>
#include <cstring>

#include "decoder.h"
#include "host.h"
#include "stream.h"

using namespace zerl;

namespace {

// Written by zerl_source_create_from_file alone, and only when it fails; a success does not clear
// it. Being per thread, a failure on one thread is not seen by another, and needs no lock.
thread_local std::string last_error;

// Answers what `body` does, or `failure` should it throw.
template <typename Result, typename Body> Result guarded(Result failure, Body&& body) noexcept
{
    try {
        // The failure value exists before `body` runs, so the catch block needs no memory to
        // answer.
        return body();
    } catch (...) {
        return failure;
    }
}

// Runs `body(host, held, source)` with the lock held on the source `handle` names; 0
// for a null, unknown or destroyed handle.
template <typename Body> int32_t with_source(PZSOURCE handle, Body&& body) noexcept
{
    return guarded<int32_t>(0, [&]() -> int32_t {
        Host& h = host();
        // Passed on to `body` as a unique_lock because some bodies wait on a condition with it.
        // After such a wait the Source reference may be stale and has to be looked up again by id.
        std::unique_lock held(h.lock);
        Source* source = find(h, handle);
        return source != nullptr ? body(h, held, *source) : 0;
    });
}

// Undoes a zerl_init that could not start both threads.
void abandon_start(Host& h) noexcept
{
    {
        std::lock_guard guard(h.lock);
        // Set under the lock so that a mixer about to wait cannot miss both the flag and the
        // wake-up.
        h.stopping = true;
    }
    h.mixer_wake.notify_all();
    // Only the mixer can be running here: the notifier is the last step of the start that can
    // throw. The mixer is joined before the output and the plug-ins go.
    if (h.mixer.joinable())
        h.mixer.join();
    h.output.reset();
    h.plugins.reset();
}

} // namespace

extern "C" {

ZERL_API int32_t zerl_init(const char* plugin_folder)
{
    Host& h = host();
    // A second start answers 1 and ignores `plugin_folder`; what the first one loaded stays.
    if (h.running)
        return 1;
    return guarded<int32_t>(0, [&] {
        try {
            auto plugins = std::make_shared<PluginSet>();
            if (plugin_folder != nullptr)
                plugins->load(plugin_folder);
            h.plugins = plugins;
            h.extensions = supported_extensions(plugins->decoders());
            h.output = make_output();
            h.master.reset();
            h.sounded_at = 0;
            h.reaches = true;
            h.master_pending = false;
            // A previous shutdown or failed start left this true, so it is cleared before the
            // threads exist.
            h.stopping = false;
            h.mixer = std::thread(mix_loop, std::ref(h));
            h.notifier = std::thread(notify_loop, std::ref(h));
        } catch (...) {
            abandon_start(h);
            return 0;
        }
        // Set last: until then zerl_source_create_from_file refuses to make sources.
        h.running = true;
        return 1;
    });
}

ZERL_API int32_t zerl_shutdown(void)
{
    Host& h = host();
    if (!h.running)
        return 1;
    // A thread cannot join itself, so a call from one of the host's own threads is refused before
    // anything is changed.
    if (on_host_thread(h))
        return 0;
    return guarded<int32_t>(0, [&] {
        std::unique_lock held(h.lock);
        h.stopping = true;
        for (auto& [id, source] : h.sources)
            release(*source);
        h.sources.clear();
        h.notifications.clear();
        h.mixer_wake.notify_all();
        h.notifier_wake.notify_all();
        // Let go before the joins, since a thread that still needs the lock to finish would
        // otherwise never end.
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
            // Stays at max when every thread still listed is abandoned, or none is left, which
            // ends the loop. Otherwise the nearest limit wins: with a 5 s deadline, a call begun 3
            // s ago gives a wake in 2 s, before the 5 s of a thread outside any call.
            auto wake = Clock::time_point::max();
            for (auto& source : h.threads) {
                watch(h, *source, now);
                if (!source->abandoned)
                    wake = std::min(wake,
                        source->in_call() ? source->call_started() + deadline : now + deadline);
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
        // Drops the host's share only. Each source thread was handed its own copy of the pointer,
        // so one left behind keeps the plug-ins loaded.
        h.plugins.reset();
        return 1;
    });
}

ZERL_API PZSOURCE zerl_source_create_from_file(const char* path, int32_t flags)
{
    (void)flags;
    Host& h = host();
    if (path == nullptr) {
        last_error = "no file name";
        return nullptr;
    }
    return guarded<PZSOURCE>(nullptr, [&]() -> PZSOURCE {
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
            // Marked before the thread starts, because the wait below counts from call_started();
            // the time the thread takes to start counts towards the deadline too.
            source->begin_call(); // opening
            // Listed before the thread is made: should push_back throw, no running thread is left
            // without an owner. The lock is held throughout, so pop_back in the catch removes this
            // same entry.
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
                h.source_news.wait_until(held, source->call_started() + deadline);
                watch(h, *source, Clock::now());
            }
            // The loop also ends on a shutdown or a given-up open. The source is not in `sources`
            // yet, so no handle to it was ever given out.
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
            // Only a source that opened gets this far, so a handle never names one still opening
            // or one that failed.
            h.sources.emplace(source->id, source);
            return handle_of(source->id);
        } catch (...) {
            last_error = "out of memory";
            return nullptr;
        }
    });
}

ZERL_API const char* zerl_last_error(void)
{
    // Points into this thread's own string: good until a later failed create on the same thread
    // rewrites it, or the thread ends. Empty if nothing failed yet.
    return last_error.c_str();
}

ZERL_API int32_t zerl_source_play(PZSOURCE source, int32_t flags)
{
    (void)flags;
    return with_source(source, [](Host& h, auto&, Source& s) {
        if (s.state == Source::State::Ended)
            return 0;
        // Played by hand, the source no longer waits for its leader's end, and the leader loses it
        // as its next.
        unchain_follower(h, s);
        s.state = Source::State::Playing;
        h.mixer_wake.notify_one();
        return 1;
    });
}

ZERL_API int32_t zerl_source_set_finish_callback(PZSOURCE source, PZFINISH callback)
{
    return with_source(source, [&](Host& h, auto&, Source& s) {
        s.callback = callback;
        // The end came before this callback was set, so the notification is queued now rather than
        // lost.
        if (s.state == Source::State::Ended)
            queue_notification(h, s);
        return 1;
    });
}

ZERL_API int32_t zerl_source_stop(PZSOURCE source)
{
    return with_source(source, [](Host& h, auto& held, Source& s) {
        unchain_follower(h, s);
        // Comes last because it may wait with the lock released, after which `s` might be gone.
        stop_locked(h, held, s);
        return 1;
    });
}

ZERL_API int32_t zerl_source_destroy(PZSOURCE source)
{
    return with_source(source, [&](Host& h, auto& held, Source& s) {
        stop_locked(h, held, s);
        // Another thread may have destroyed it while we waited; the id is never reused.
        auto it = h.sources.find(id_of(source));
        if (it == h.sources.end())
            return 0;
        unchain_follower(h, *it->second);
        // Both links are cut before the erase, so neither neighbour keeps the id of a source that
        // no longer exists.
        unchain_leader(h, *it->second);
        release(*it->second);
        h.sources.erase(it);
        return 1;
    });
}

ZERL_API int32_t zerl_source_set_next(PZSOURCE source, PZSOURCE next)
{
    return with_source(source, [&](Host& h, auto&, Source& s) {
        if (s.state == Source::State::Ended || s.drained)
            return 0;
        Source* n = nullptr;
        if (next != nullptr) {
            n = find(h, next);
            if (n == nullptr || n == &s
                || (n->state != Source::State::Idle && n->state != Source::State::Stopped))
                return 0;
        }
        // Every refusal is above, so a refused call leaves the old chain whole. A source has at
        // most one leader and one follower: with A before B, setting B after C first takes B from
        // A. A null `next` just drops the follower.
        unchain_leader(h, s);
        if (n != nullptr) {
            unchain_follower(h, *n);
            s.next = n->id;
            n->previous = s.id;
        }
        return 1;
    });
}

ZERL_API PZSOURCE zerl_source_followed_by(PZSOURCE ended)
{
    return guarded<PZSOURCE>(nullptr, [&]() -> PZSOURCE {
        Host& h = host();
        std::lock_guard guard(h.lock);
        Source* s = find(h, ended);
        // The follower is not looked up, so the handle may name a source destroyed since; the
        // other entries answer 0 for it.
        return s != nullptr && s->followed_by != 0 ? handle_of(s->followed_by) : nullptr;
    });
}

ZERL_API int32_t zerl_source_seek(PZSOURCE source, int32_t position_ms)
{
    const uint64_t id = id_of(source);
    return with_source(source, [&](Host& h, auto& held, Source& s) {
        if (s.state == Source::State::Ended || s.abandoned)
            return 0;
        s.seek_ms = std::max(position_ms, 0);
        // A ticket number: the source thread reports in seek_done how far it has come.
        const uint64_t asked = ++s.seek_asked;
        wake_thread(s);
        // The source may be destroyed meanwhile: looked up again after each wait.
        for (;;) {
            Source* now = find_id(h, id);
            if (now == nullptr || now->abandoned)
                return 0;
            // A later seek can overtake this one. If this call holds 7 and another asked 8,
            // seek_done at 8 answers both; at 7 this one gets 0, since the position is about to
            // move again.
            if (now->seek_done >= asked)
                return now->seek_ok && now->seek_done == now->seek_asked ? 1 : 0;
            const auto started = now->in_call() ? now->call_started() : Clock::now();
            h.source_news.wait_until(held, started + deadline);
            if ((now = find_id(h, id)) != nullptr)
                watch(h, *now, Clock::now());
        }
    });
}

ZERL_API const char* zerl_supported_extensions(void)
{
    return guarded<const char*>("", [] {
        Host& h = host();
        std::lock_guard guard(h.lock);
        // The list is built in zerl_init, and the pointer holds until a later zerl_init replaces
        // it.
        return h.running ? h.extensions.c_str() : "";
    });
}

ZERL_API int32_t zerl_source_get_time(PZSOURCE source, int32_t* position_ms, int32_t* length_ms)
{
    const uint64_t id = id_of(source);
    return with_source(source, [&](Host& h, auto& held, Source& first) {
        Source* s = &first;
        // Measured once the first samples are out: waited for here, by the one who asks,
        // at most as long as the watchdog gives a decoder call.
        const auto asked = Clock::now();
        // A caller that passes null for the length never waits, so asking for the position alone
        // stays quick.
        while (length_ms != nullptr && !s->length_known && !s->abandoned
            && Clock::now() < asked + deadline) {
            const auto started = s->in_call() ? s->call_started() : Clock::now();
            // Wakes early for a call already under way: one begun 2 s before the question is
            // checked after 3 s, not 5.
            h.source_news.wait_until(held, std::min(started, asked) + deadline);
            if ((s = find_id(h, id)) == nullptr)
                return 0;
            watch(h, *s, Clock::now());
        }
        if (position_ms != nullptr)
            *position_ms = static_cast<int32_t>(
                std::min<int64_t>(s->frames_mixed * 1000 / output_rate, INT32_MAX));
        if (length_ms != nullptr)
            *length_ms = s->length_ms;
        return 1;
    });
}

ZERL_API int32_t zerl_source_given_up(PZSOURCE source)
{
    return with_source(source, [](Host&, auto&, Source& s) { return s.abandoned ? 1 : 0; });
}

ZERL_API int32_t zerl_source_set_gain(PZSOURCE source, float gain_db, int32_t ramp_ms)
{
    return with_source(source, [&](Host&, auto&, Source& s) {
        const int64_t ms = std::clamp<int64_t>(ramp_ms, 0, 60000);
        // Queued rather than overwritten, so several requests keep their order. A ramp of 1500 ms
        // becomes 66150 frames; the 60 s cap gives 2646000, well within int.
        s.gain_asked.emplace_back(gain_db, int(ms * output_rate / 1000));
        return 1;
    });
}

ZERL_API int32_t zerl_set_master_gain(float gain_db)
{
    return guarded<int32_t>(0, [&] {
        Host& h = host();
        std::lock_guard guard(h.lock);
        if (!h.running)
            return 0;
        h.master_db = gain_db;
        // The value is only left here with a flag, and `master` itself is not touched. Of two
        // calls before it is picked up, the later wins.
        h.master_pending = true;
        return 1;
    });
}

ZERL_API int32_t zerl_output_heard(int32_t* quiet_ms, int32_t* has_device)
{
    return guarded<int32_t>(0, [&] {
        Host& h = host();
        {
            std::lock_guard guard(h.lock);
            if (!h.running)
                return 0;
        }
        // Read once, so the test for 0 and the subtraction see the same value. It is in
        // nanoseconds on Clock; 0, as zerl_init sets it, gives -1, for nothing sounded yet.
        const int64_t at = h.sounded_at;
        if (quiet_ms != nullptr) {
            const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                Clock::now().time_since_epoch())
                                    .count();
            *quiet_ms = at == 0 ? -1 : int32_t(std::min<int64_t>((now - at) / 1000000, INT32_MAX));
        }
        if (has_device != nullptr)
            *has_device = h.reaches ? 1 : 0;
        return 1;
    });
}

ZERL_API int32_t zerl_add_effect(const char* setting)
{
    return guarded<int32_t>(0, [&] {
        Host& h = host();
        if (setting == nullptr || !h.running)
            return 0;
        const size_t before = h.plugins->effects().size();
        h.plugins->add_effect(setting, setting);
        // Judged by whether the list grew, so a setting that adds no effect answers 0.
        return h.plugins->effects().size() > before ? 1 : 0;
    });
}

ZERL_API void* zerl_address_get(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // Names match exactly, case included; an unknown one gives null. The caller has to cast the
    // pointer back to the right function type.
    if (std::strcmp(name, "stream_read") == 0)
        return reinterpret_cast<void*>(&zerl::stream_read);
    if (std::strcmp(name, "stream_seek") == 0)
        return reinterpret_cast<void*>(&zerl::stream_seek);
    if (std::strcmp(name, "stream_tell") == 0)
        return reinterpret_cast<void*>(&zerl::stream_tell);
    return nullptr;
}

} // extern "C"
