// The frames a source's thread has decoded ahead of the mixer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "stages.h"

namespace zerl {

// Interleaved stereo frames between one thread that pushes (the source's) and one that
// takes (the mixer); neither takes a lock, and a position is a mask away from its slot.
// Interleaved, so that a decoder's own stereo output lands in it as it comes, and the
// split into the mixer's planar blocks is done on the mixer's side. Empty (no room)
// until made: a file that cannot be played costs no ring.
class Ring {
public:
    Ring() = default;
    explicit Ring(size_t frames) { make(frames); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // Before either thread uses it: room for `frames` (a power of two) frames. Not
    // cleared: nothing is read before it is written.
    void make(size_t frames)
    {
        frames_ = std::make_unique_for_overwrite<float[]>(2 * frames);
        capacity_ = frames;
        mask_ = frames - 1;
    }
    size_t capacity() const { return capacity_; }
    // [either thread] What can be taken now; it only grows for the pushing thread.
    size_t size() const
    {
        const uint64_t written = written_.load(std::memory_order_acquire);
        return size_t(written - std::max(read_.load(std::memory_order_acquire), dropped()));
    }
    // [either thread] What can be pushed now; it only grows for the taking thread.
    size_t room() const { return capacity_ - size(); }

    // [pushing thread] Takes as many of the interleaved `frames` as there is room for;
    // answers how many.
    size_t push(const float* stereo, size_t frames)
    {
        const size_t n = std::min(frames, room());
        if (n == 0)
            return 0;
        const uint64_t at = written_.load(std::memory_order_relaxed);
        const size_t start = size_t(at & mask_), first = std::min(n, capacity_ - start);
        std::memcpy(frames_.get() + 2 * start, stereo, 2 * first * sizeof(float));
        std::memcpy(frames_.get(), stereo + 2 * first, 2 * (n - first) * sizeof(float));
        written_.store(at + n, std::memory_order_release);
        return n;
    }
    // [pushing thread] Where frames may be written in place, interleaved: up to the count
    // answered, contiguous; commit hands them over as push would.
    size_t space(float*& stereo)
    {
        const uint64_t at = written_.load(std::memory_order_relaxed);
        const size_t start = size_t(at & mask_);
        stereo = frames_.get() + 2 * start;
        return std::min(room(), capacity_ - start);
    }
    void commit(size_t frames)
    {
        written_.store(
            written_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    }
    // [pushing thread] Everything pushed so far is dropped, unheard.
    void drop()
    {
        drop_to_.store(written_.load(std::memory_order_relaxed), std::memory_order_release);
    }

    // [taking thread] Moves up to `frames` frames into `left` and `right`, what is not a
    // finite number (a damaged float file's) as silence; answers how many.
    size_t pop(float* left, float* right, size_t frames)
    {
        const uint64_t at = std::max(read_.load(std::memory_order_relaxed), dropped());
        const uint64_t written = written_.load(std::memory_order_acquire);
        const size_t n = std::min(frames, size_t(written - at));
        if (n == 0)
            return 0;
        // In at most two runs, either side of the wrap.
        const size_t start = size_t(at & mask_), first = std::min(n, capacity_ - start);
        fold_to_planar(frames_.get() + 2 * start, 2, int(first), left, right);
        fold_to_planar(frames_.get(), 2, int(n - first), left + first, right + first);
        read_.store(at + n, std::memory_order_release);
        return n;
    }

private:
    uint64_t dropped() const { return drop_to_.load(std::memory_order_acquire); }

    std::unique_ptr<float[]> frames_;
    size_t capacity_ = 0, mask_ = 0;
    std::atomic<uint64_t> written_ { 0 }, read_ { 0 }, drop_to_ { 0 };
};

} // namespace zerl
