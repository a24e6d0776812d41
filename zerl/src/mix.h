// The mixer's arithmetic over one block, apart from its thread: each source's frames
// out of its ring through its gain, and the sum as the output takes it.
#pragma once

#include <cstddef>
#include <vector>

#include "audio.h"
#include "ring.h"
#include "stages.h"

namespace zerl {

// Takes up to `frames` frames out of `ring`, runs them through `effects` (none when
// null), scales them by `gain` and adds them to `left` and `right` from their start;
// answers how many. The scratch arrays hold at least `frames` floats each.
size_t mix_source(Ring& ring, EffectChain* effects, Gain& gain, float* left, float* right,
    size_t frames, float* scratch_left, float* scratch_right);

// Keeps the mix within full scale without clipping it: where a sample would pass full
// scale, the level comes down to what the loudest of the next `ahead_frames` needs, along
// a ramp of at most `ramp_frames` (looking ahead within the block, so nothing is
// delayed; a rising wave is not flattened), is held for `hold_frames`, so that a loud
// low note is not shaped cycle by cycle, and then rises back by `release_db_per_s`.
// While the mix stays within full scale and the level is back at 1, it changes nothing,
// to the bit.
class Limiter {
public:
    static constexpr int ahead_frames = 256; // 5.8 ms
    static constexpr int ramp_frames = 64; // 1.5 ms: the longest attack ramp
    static constexpr int hold_frames = output_rate / 20; // longer than a bass note's cycle
    static constexpr float release_db_per_s = 24.0f;

    void process(float* left, float* right, size_t frames);
    void reset() { gain_ = 1.0f, held_ = 0; }

private:
    float gain_ = 1.0f;
    int held_ = 0; // frames of the hold left
    std::vector<float> envelope_;
};

// Planar sums into the interleaved frames the output takes, each sample within full
// scale (-1 to 1): sources added up, or raised by a gain, clip here alone.
void to_output(const float* left, const float* right, size_t frames, float* interleaved);

} // namespace zerl
