// The frames a source's thread has decoded ahead of the mixer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zerl {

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
    void clear() { head_ = size_ = 0; }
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

} // namespace zerl
