// The mixer thread, which sums the playing sources into the output, and the notifier
// thread, which calls the finish notifications.
#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "host.h"
#include "mix.h"

namespace zerl {

namespace {

    // -60 dBFS: below it a block counts as silence.
    constexpr float sound_level = 0.001f;

    // Whether a sample is above sound_level: found at once in a block of sound.
    bool sounds(const float* left, const float* right, size_t frames)
    {
        for (size_t i = 0; i < frames; ++i)
            if (std::abs(left[i]) > sound_level || std::abs(right[i]) > sound_level)
                return true;
        return false;
    }

    // One source's share of a block, planned under the lock and mixed outside it.
    struct Part {
        SourcePtr source;
        size_t at, frames;
    };

    // Takes up the levels set since the mixer's last block.
    void take_gain(Source& source)
    {
        for (auto [db, ramp_frames] : source.gain_asked)
            source.gain.set(db, ramp_frames);
        source.gain_asked.clear();
    }

    SourcePtr shared(Host& h, Source& source)
    {
        return h.sources.at(source.id);
    }

} // namespace

// The lock is held to choose what each source gives to a block and to mark what has
// ended, never while mixing or writing: a source's thread pushes into its ring, and the
// API's calls go on, meanwhile.
void mix_loop(Host& h)
{
    pthread_setname_np(pthread_self(), "zerl-mixer");
    std::vector<float> left(block_frames), right(block_frames), interleaved(2 * block_frames);
    std::vector<float> source_left(block_frames), source_right(block_frames);
    std::vector<SourcePtr> playing;
    std::vector<Part> parts;
    std::vector<uint64_t> ended;
    Limiter limiter;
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
        // Waits for late sources: for all of them while nobody would hear the wait (and
        // then for half a ring's worth, so that it wakes seldom), else at most the
        // output's patience, once per stall. A source whose decoder hangs is abandoned
        // meanwhile.
        bool any_ready = false, wait_more = false;
        auto hang_ends = Clock::time_point::max(), patience_ends = hang_ends;
        const auto patience = h.output->patience();
        const bool unheard = patience > std::chrono::seconds(1);
        std::vector<Source*> late_ones;
        for (auto& source : playing) {
            Source* late = late_in_chain(h, *source);
            if (late == nullptr) {
                source->late_since = {};
                any_ready = true;
                continue;
            }
            late_ones.push_back(late);
            if (source->late_since == Clock::time_point {})
                source->late_since = now;
            if (late->in_call())
                hang_ends = std::min(hang_ends, late->call_started() + deadline);
            if (now - source->late_since < patience) {
                wait_more = true;
                patience_ends = std::min(patience_ends, source->late_since + patience);
            }
        }
        if (!any_ready || wait_more) {
            const auto wake = any_ready ? std::min(hang_ends, patience_ends) : hang_ends;
            for (Source* late : late_ones)
                late->mixer_wants = unheard ? half_ring : size_t(block_frames);
            h.mixer_waiting = true;
            // What a source's thread pushed before it could see mixer_waiting is seen here.
            const bool still_late = std::all_of(late_ones.begin(), late_ones.end(),
                [](Source* late) { return late->ring.size() < late->mixer_wants; });
            if (still_late) {
                if (wake == Clock::time_point::max())
                    h.mixer_wake.wait(held);
                else
                    h.mixer_wake.wait_until(held, wake);
            }
            h.mixer_waiting = false;
            for (Source* late : late_ones)
                late->mixer_wants = SIZE_MAX;
            continue;
        }
        // What each source gives: a source that ends inside the block hands the rest of it
        // to the one chained to it, from the very next sample.
        parts.clear();
        ended.clear();
        size_t produced = 0;
        for (auto& source : playing) {
            size_t at = 0;
            for (Source* s = source.get(); s != nullptr;) {
                take_gain(*s);
                const size_t have = s->ring.size();
                const size_t frames = std::min(size_t(block_frames) - at, have);
                parts.push_back({ shared(h, *s), at, frames });
                s->frames_mixed += int64_t(frames);
                at += frames;
                if (frames < have || !s->input_finished)
                    break;
                s->drained = true;
                ended.push_back(s->id);
                Source* next = chained_next(h, *s);
                if (next != nullptr) {
                    unchain_leader(h, *s);
                    s->followed_by = next->id;
                    next->state = Source::State::Playing;
                }
                s = next;
                if (at == size_t(block_frames))
                    break;
            }
            produced = std::max(produced, at);
        }
        if (h.master_pending)
            h.master.set(h.master_db, master_ramp_frames);
        h.master_pending = false;
        held.unlock();

        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (auto& part : parts)
            mix_source(part.source->ring, part.source->effects.get(), part.source->gain,
                left.data() + part.at, right.data() + part.at, part.frames, source_left.data(),
                source_right.data());
        // Sound is judged before the master gain: a volume turned down is no dead air.
        const bool sound = sounds(left.data(), right.data(), produced);
        h.master.apply(left.data(), right.data(), int(produced));
        limiter.process(left.data(), right.data(), produced);
        // When every source ended inside this block, only its sounding part is handed on.
        to_output(left.data(), right.data(), produced, interleaved.data());
        if (produced > 0)
            h.output->write(interleaved.data(), int(produced));
        const bool reaches = h.output->reaches();
        h.reaches = reaches;
        if (sound && reaches)
            h.sounded_at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                Clock::now().time_since_epoch())
                               .count();

        held.lock();
        // A thread waiting with all decoded waits for the end, not for room: not woken.
        for (auto& part : parts)
            if (part.source->thread_waiting && !part.source->input_finished
                && part.source->ring.room() >= half_ring)
                part.source->room.notify_one();
        parts.clear(); // a source destroyed meanwhile is freed here, not while mixing
        // The last samples are with the output now; a source stopped meanwhile stays silent.
        for (uint64_t id : ended) {
            auto it = h.sources.find(id);
            if (it != h.sources.end() && it->second->state == Source::State::Playing) {
                it->second->state = Source::State::Ended;
                wake_thread(*it->second);
                queue_notification(h, *it->second);
            }
        }
    }
}

void notify_loop(Host& h)
{
    pthread_setname_np(pthread_self(), "zerl-notifier");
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

} // namespace zerl
