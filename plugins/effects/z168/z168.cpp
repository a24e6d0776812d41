// z168: stateless channel operations: phase inversion, channel swap, mono mix.
#include <cstdint>
#include <cstring>

#include "zskeleton.h"

namespace {

constexpr uint32_t sign_bit = 0x80000000u;

// Samples are moved as 32-bit words, never through a float register, so -0.0 and every
// NaN payload come out exact.
inline uint32_t bits_at(const float* sample)
{
    uint32_t bits;
    std::memcpy(&bits, sample, sizeof bits);
    return bits;
}

inline void store_bits(float* sample, uint32_t bits)
{
    std::memcpy(sample, &bits, sizeof bits);
}

void process(EffectObject* object, StereoBlock* block)
{
    if (block == nullptr || block->left == nullptr || block->right == nullptr)
        return;
    float* left = block->left;
    float* right = block->right;
    const uint32_t frames = block->frames;
    switch (object->mode) {
    case EFFECT_PHASE_INVERT:
        for (uint32_t i = 0; i < frames; ++i) {
            store_bits(left + i, bits_at(left + i) ^ sign_bit);
            store_bits(right + i, bits_at(right + i) ^ sign_bit);
        }
        break;
    case EFFECT_SWAP_CHANNELS:
        for (uint32_t i = 0; i < frames; ++i) {
            const uint32_t left_bits = bits_at(left + i);
            store_bits(left + i, bits_at(right + i));
            store_bits(right + i, left_bits);
        }
        break;
    case EFFECT_MONO_MIX:
        // In double, so that two samples near the float limit do not overflow.
        for (uint32_t i = 0; i < frames; ++i)
            left[i] = right[i] = float((double(right[i]) + left[i]) * 0.5);
        break;
    default:
        break;
    }
}

void destroy(EffectObject* object)
{
    delete object;
}

struct ChannelUtility {
    static constexpr int32_t ids[] = { EFFECT_PHASE_INVERT, EFFECT_SWAP_CHANNELS, EFFECT_MONO_MIX };
    static EffectObject* create(int32_t id)
    {
        EffectObject* object = zplugin::new_effect({ .process = process,
            .destroy = destroy,
            .spare_fn_a = zplugin::ignore_call,
            .spare_fn_b = zplugin::ignore_call });
        object->mode = id;
        return object;
    }
};

} // namespace

ZPLUGIN_EFFECT(z168effectcreator, ChannelUtility)
