// The mixer's arithmetic over one block, apart from its thread: each source's frames
// out of its ring through its gain, and the sum as the output takes it.
#pragma once

#include <cstddef>

#include "ring.h"
#include "stages.h"

namespace zerl {

// Takes up to `frames` frames out of `ring`, scales them by `gain` and adds them to
// `left` and `right` from their start; answers how many. The scratch arrays hold at
// least `frames` floats each.
size_t mix_source(Ring& ring, Gain& gain, float* left, float* right, size_t frames,
    float* scratch_left, float* scratch_right);

// Planar sums into the interleaved frames the output takes, each sample within full
// scale (-1 to 1): sources added up, or raised by a gain, clip here alone.
void to_output(const float* left, const float* right, size_t frames, float* interleaved);

} // namespace zerl
