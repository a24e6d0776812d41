// A source's thread and the watchdog over its decoder calls.
#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "host.h"
#include "pipeline.h"

namespace zerl {

// Wakes the source's thread if it sleeps; otherwise it sees the flags before it next
// sleeps.
void wake_thread(Source& source)
{
    if (source.thread_waiting)
        source.room.notify_all();
}

// Abandons `source` when its thread's decoder call has overrun the deadline: what it
// decoded before is still heard, then it ends as if its stream had.
void watch(Host& h, Source& source, Clock::time_point now)
{
    if (source.abandoned || !source.in_call() || now - source.call_started() < deadline)
        return;
    source.abandoned = true;
    source.input_finished = true;
    wake_thread(source);
    h.mixer_wake.notify_one();
    std::fprintf(stderr, "zerl: %s: the decoder has not answered for %d s; giving up on it\n",
        source.path.c_str(), int(deadline.count()));
}

Source* chained_next(Host& h, const Source& source)
{
    Source* next = find_id(h, source.next);
    if (next == nullptr || next->previous != source.id
        || (next->state != Source::State::Idle && next->state != Source::State::Stopped))
        return nullptr;
    return next;
}

// The mixer need not wait for a source that has a block, or all it will ever have; when
// that is less than a block and another is chained to it, it waits for that one's part.
Source* late_in_chain(Host& h, Source& source)
{
    size_t have = 0;
    for (Source* s = &source; s != nullptr; s = chained_next(h, *s)) {
        have += s->ring.size();
        if (have >= size_t(block_frames))
            return nullptr;
        if (!s->input_finished && !s->abandoned)
            return s;
    }
    return nullptr;
}

namespace {

    // [the source's thread] Sleeps until `news` holds; the others wake it through `room`.
    template <typename News> void wait_for(Host& h, Source& source, News news)
    {
        std::unique_lock held(h.lock);
        source.thread_waiting = true;
        source.room.wait(held, [&] {
            return source.removed || source.abandoned
                || source.seek_asked.load() != source.seek_done || news();
        });
        source.thread_waiting = false;
    }

    // [the source's thread] Wakes the mixer when it waits for what this source now has.
    void tell_mixer(Host& h, Source& source)
    {
        if (h.mixer_waiting.load() && source.ring.size() >= source.mixer_wants.load()) {
            std::lock_guard guard(h.lock); // so that the wake cannot come before its wait
            h.mixer_wake.notify_one();
        }
    }

} // namespace

// [the source's thread] Opens the decoder, then decodes ahead until the ring is full,
// the stream ends or the source is let go. Decoder calls and the ring take no lock;
// the lock is taken to sleep and at the stream's end.
void run_source(Host& h, SourcePtr source, std::shared_ptr<PluginSet> plugins)
{
    pthread_setname_np(pthread_self(), "zerl-source");
    std::unique_ptr<Pipeline> pipeline;
    std::unique_lock held(h.lock, std::defer_lock);
    std::string why;
    try {
        if (auto decoder = open_decoder(source->path, plugins->decoders(), why))
            pipeline = std::make_unique<Pipeline>(std::move(decoder));
        if (pipeline != nullptr) {
            // Nobody else sees the ring or the effects before `opened`.
            source->ring.make(ring_frames);
            source->effect_plugins = plugins;
            source->effects = std::make_unique<EffectChain>(plugins->effects());
        }
    } catch (...) {
        pipeline.reset();
        why = "the decoder failed";
    }
    held.lock();
    source->end_call();
    source->opened = true;
    if (pipeline != nullptr)
        source->length_ms = pipeline->length_ms();
    if (pipeline == nullptr)
        source->open_error = why.empty() ? no_decoder : why;
    h.source_news.notify_all();
    held.unlock();

    std::vector<float> stereo; // interleaved, from the pipeline
    size_t given = 0; // frames of it already in the ring
    bool more = pipeline != nullptr;
    bool measured = false;
    // The length once the first samples can be heard: a decoder that must render its song
    // for it never delays them.
    auto measure = [&] {
        measured = true;
        source->begin_call();
        try {
            pipeline->measure_length();
        } catch (...) {
        }
        held.lock();
        source->end_call();
        source->length_ms = pipeline->length_ms();
        source->length_known = true;
        h.source_news.notify_all();
        held.unlock();
    };
    while (pipeline != nullptr && !source->removed && !source->abandoned) {
        if (source->seek_asked.load() != source->seek_done) {
            held.lock();
            const uint64_t asked = source->seek_asked;
            const int32_t ms = source->seek_ms;
            held.unlock();
            source->begin_call();
            bool ok = false;
            try {
                ok = pipeline->seek(ms);
            } catch (...) {
                ok = false;
            }
            source->end_call();
            held.lock();
            if (ok) {
                // What was decoded from the old position is not heard.
                source->ring.drop();
                stereo.clear();
                given = 0;
                more = true;
                source->input_finished = false;
                source->drained = false;
                source->frames_mixed = (int64_t(ms) * output_rate + 999) / 1000;
            }
            source->seek_ok = ok;
            source->seek_done = asked;
            h.source_news.notify_all();
            held.unlock();
            continue;
        }
        if (2 * given == stereo.size()) {
            if (!more && !measured)
                measure(); // nothing to hear at all
            if (!more) {
                held.lock();
                if (!source->input_finished) {
                    source->input_finished = true;
                    if (h.mixer_waiting)
                        h.mixer_wake.notify_one();
                }
                const bool ended = source->state == Source::State::Ended;
                held.unlock();
                if (ended)
                    break;
                // Kept until the source has ended, for a seek back.
                wait_for(h, *source, [&] { return source->state == Source::State::Ended; });
                continue;
            }
            // Once woken it decodes until the ring is full, then sleeps until half is free.
            if (source->ring.room() == 0) {
                wait_for(h, *source, [&] { return source->ring.room() >= half_ring; });
                continue;
            }
            // At the output rate the frames are decoded straight into the ring.
            if (pipeline->direct()) {
                float* into;
                const size_t space = source->ring.space(into);
                source->begin_call();
                int got = 0;
                try {
                    got = pipeline->decode_into(into, int(space));
                } catch (...) {
                    got = 0;
                }
                source->end_call();
                more = got > 0;
                if (got > 0) {
                    source->ring.commit(size_t(got));
                    tell_mixer(h, *source);
                    if (!measured)
                        measure();
                }
                continue;
            }
            source->begin_call();
            try {
                more = pipeline->next(stereo);
            } catch (...) {
                more = false;
                stereo.clear();
            }
            source->end_call();
            given = 0;
            continue;
        }
        const size_t pushed
            = source->ring.push(stereo.data() + 2 * given, stereo.size() / 2 - given);
        given += pushed;
        if (pushed > 0)
            tell_mixer(h, *source);
        if (pushed > 0 && !measured)
            measure();
        if (2 * given < stereo.size())
            wait_for(h, *source, [&] { return source->ring.room() >= half_ring; });
    }
    // The decoder goes on this thread, before the plug-ins may be unloaded; a
    // destroy that hangs is watched like any other call.
    if (pipeline != nullptr && !source->abandoned)
        source->begin_call();
    pipeline.reset();
    held.lock();
    source->end_call();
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

// Lets go of a source's thread: it ends as soon as its decoder call returns.
void release(Source& source)
{
    source.removed = true;
    wake_thread(source);
}

} // namespace zerl
