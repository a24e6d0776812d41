// The frames a source's thread has decoded ahead of the mixer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zerl {

// Planar stereo frames between one thread that pushes (the source's) and one that takes
// (the mixer); neither takes a lock, and a position is a mask away from its slot. Empty
// (no room) until made: a file that cannot be played costs no ring.
class Ring {
public:
    Ring() = default;
    explicit Ring(size_t frames) { make(frames); }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // Before either thread uses it: room for `frames` (a power of two) frames.
    void make(size_t frames)
    {
        left_ = std::make_unique<float[]>(frames);
        right_ = std::make_unique<float[]>(frames);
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

    // [pushing thread] Takes as many of `frames` as there is room for; answers how many.
    size_t push(const float* left, const float* right, size_t frames)
    {
        const size_t n = std::min(frames, room());
        const uint64_t at = written_.load(std::memory_order_relaxed);
        copy_in(left_.get(), left, at, n);
        copy_in(right_.get(), right, at, n);
        written_.store(at + n, std::memory_order_release);
        return n;
    }
    // [pushing thread] Where frames may be written in place: up to the count answered,
    // contiguous; commit hands them over as push would.
    size_t space(float*& left, float*& right)
    {
        const uint64_t at = written_.load(std::memory_order_relaxed);
        const size_t start = size_t(at & mask_);
        left = left_.get() + start;
        right = right_.get() + start;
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

    // [taking thread] Moves up to `frames` frames into `left` and `right`; answers how
    // many.
    size_t pop(float* left, float* right, size_t frames)
    {
        uint64_t at = std::max(read_.load(std::memory_order_relaxed), dropped());
        const uint64_t written = written_.load(std::memory_order_acquire);
        const size_t n = std::min(frames, size_t(written - at));
        copy_out(left, left_.get(), at, n);
        copy_out(right, right_.get(), at, n);
        read_.store(at + n, std::memory_order_release);
        return n;
    }

private:
    uint64_t dropped() const { return drop_to_.load(std::memory_order_acquire); }
    // In at most two runs, either side of the wrap.
    void copy_in(float* ring, const float* from, uint64_t at, size_t n)
    {
        if (n == 0)
            return;
        const size_t start = size_t(at & mask_), first = std::min(n, capacity_ - start);
        std::memcpy(ring + start, from, first * sizeof(float));
        std::memcpy(ring, from + first, (n - first) * sizeof(float));
    }
    void copy_out(float* to, const float* ring, uint64_t at, size_t n) const
    {
        if (n == 0)
            return;
        const size_t start = size_t(at & mask_), first = std::min(n, capacity_ - start);
        std::memcpy(to, ring + start, first * sizeof(float));
        std::memcpy(to + first, ring, (n - first) * sizeof(float));
    }

    std::unique_ptr<float[]> left_, right_;
    size_t capacity_ = 0, mask_ = 0;
    std::atomic<uint64_t> written_ { 0 }, read_ { 0 }, drop_to_ { 0 };
};

} // namespace zerl
