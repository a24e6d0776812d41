// The mixer thread, which sums the playing sources into the output, and the notifier
// thread, which calls the finish notifications.
#include <algorithm>
#include <cmath>

#include "host.h"
#include "mix.h"

namespace zerl {

namespace {

    // -60 dBFS: below it a block counts as silence.
    constexpr float sound_level = 0.001f;

    float peak_of(const float* left, const float* right, size_t frames)
    {
        float peak = 0.0f;
        for (size_t i = 0; i < frames; ++i)
            peak = std::max({ peak, std::abs(left[i]), std::abs(right[i]) });
        return peak;
    }

} // namespace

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
            Source* late = late_in_chain(h, *source);
            if (late == nullptr) {
                source->late_since = {};
                any_ready = true;
                continue;
            }
            if (source->late_since == Clock::time_point {})
                source->late_since = now;
            if (late->in_call)
                hang_ends = std::min(hang_ends, late->call_started + deadline);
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
            // A source that ends inside the block hands the rest of it to the one chained
            // to it, from the very next sample.
            size_t at = 0;
            for (Source* s = source.get(); s != nullptr;) {
                const size_t mixed = mix_source(s->ring, s->gain, left.data() + at,
                    right.data() + at, block_frames - at, source_left.data(), source_right.data());
                s->frames_mixed += int64_t(mixed);
                at += mixed;
                if (s->thread_waiting && s->ring.room() >= half_ring)
                    s->room.notify_one();
                if (s->ring.size() != 0 || !s->input_finished)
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
        // Sound is judged before the master gain: a volume turned down is no dead air.
        const bool sound = peak_of(left.data(), right.data(), produced) > sound_level;
        h.master.apply(left.data(), right.data(), int(produced));
        held.unlock();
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
