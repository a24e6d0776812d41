#include "mix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zerl {

size_t mix_source(Ring& ring, EffectChain* effects, Gain& gain, float* left, float* right,
    size_t frames, float* scratch_left, float* scratch_right)
{
    const size_t mixed = ring.pop(scratch_left, scratch_right, frames);
    if (effects != nullptr)
        effects->process(scratch_left, scratch_right, int(mixed));
    gain.apply(scratch_left, scratch_right, int(mixed));
    for (size_t i = 0; i < mixed; ++i) {
        left[i] += scratch_left[i];
        right[i] += scratch_right[i];
    }
    return mixed;
}

namespace {

    uint32_t magnitude_bits(float sample)
    {
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        return bits & 0x7fffffffu;
    }

    // Whether a sample passes full scale, or is not a number (which the full pass leaves
    // as it is). By the bits, as an integer reduction: a float one does not vectorise.
    bool over_full_scale(const float* left, const float* right, size_t frames)
    {
        constexpr uint32_t one = 0x3f800000u; // 1.0f
        uint32_t over = 0;
        for (size_t i = 0; i < frames; ++i)
            over |= uint32_t(magnitude_bits(left[i]) > one)
                | uint32_t(magnitude_bits(right[i]) > one);
        return over != 0;
    }

} // namespace

void Limiter::process(float* left, float* right, size_t frames)
{
    auto peak = [&](size_t i) { return std::max(std::abs(left[i]), std::abs(right[i])); };
    if (gain_ == 1.0f && !over_full_scale(left, right, frames))
        return;
    // The most each frame may keep: what the loudest frame ahead of it allows, reached
    // along a ramp of at most ramp_frames...
    envelope_.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        const float p = peak(i);
        envelope_[i] = p > 1.0f ? 1.0f / p : 1.0f;
    }
    for (size_t i = 0; i < frames; ++i) {
        const size_t end = std::min(frames, i + ahead_frames);
        for (size_t j = i + 1; j < end; ++j)
            envelope_[i] = std::min(envelope_[i], envelope_[j]);
    }
    const float attack = 1.0f / ramp_frames;
    static const float release = std::pow(10.0f, release_db_per_s / 20.0f / output_rate);
    float allowed = 1.0f;
    for (size_t i = frames; i-- > 0;) {
        allowed = std::min(envelope_[i], allowed + attack);
        envelope_[i] = allowed;
    }
    // ...then followed at once downwards, held, and slowly back up.
    for (size_t i = 0; i < frames; ++i) {
        const float rising = held_ > 0 ? gain_ : std::min(gain_ * release, 1.0f);
        if (envelope_[i] < rising)
            held_ = hold_frames;
        else if (held_ > 0)
            --held_;
        gain_ = std::min(envelope_[i], rising);
        if (gain_ != 1.0f) {
            left[i] *= gain_;
            right[i] *= gain_;
        }
    }
}

void to_output(const float* __restrict left, const float* __restrict right, size_t frames,
    float* __restrict interleaved)
{
    for (size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = std::clamp(left[i], -1.0f, 1.0f);
        interleaved[2 * i + 1] = std::clamp(right[i], -1.0f, 1.0f);
    }
}

} // namespace zerl
