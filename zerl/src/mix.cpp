#include "mix.h"

#include <algorithm>

namespace zerl {

size_t mix_source(Ring& ring, Gain& gain, float* left, float* right, size_t frames,
    float* scratch_left, float* scratch_right)
{
    std::fill(scratch_left, scratch_left + frames, 0.0f);
    std::fill(scratch_right, scratch_right + frames, 0.0f);
    const size_t mixed = ring.mix_into(scratch_left, scratch_right, frames);
    gain.apply(scratch_left, scratch_right, int(mixed));
    for (size_t i = 0; i < mixed; ++i) {
        left[i] += scratch_left[i];
        right[i] += scratch_right[i];
    }
    return mixed;
}

void to_output(const float* left, const float* right, size_t frames, float* interleaved)
{
    for (size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = std::clamp(left[i], -1.0f, 1.0f);
        interleaved[2 * i + 1] = std::clamp(right[i], -1.0f, 1.0f);
    }
}

} // namespace zerl
