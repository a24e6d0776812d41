// The channel utility: exact bit operations for inversion and swap, a mono mix that
// cannot overflow, and the mode read at every call.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <vector>

#include "effect_host.h"

namespace {

using namespace effecthost;

// Zeros of both signs, normals, a subnormal, infinities, quiet and signalling NaNs with
// payloads, and the float limit.
const uint32_t patterns[]
    = { 0x00000000, 0x80000000, 0xbf000000, 0x3f000000, 0x00000001, 0x7f800000, 0xff800000,
          0x7fc00001, 0x7f800001, 0xffc12345, 0xff812345, 0x7f61b1e6, 0x7f7fffff, 0x3e800000 };

Stereo pattern_block()
{
    Stereo samples { {}, {} };
    for (uint32_t bits : patterns) {
        samples.left.push_back(std::bit_cast<float>(bits));
        // The right channel is the left with three bits flipped, so no frame has equal channels
        // and a missed swap shows. One of the bits is the NaN quiet bit: 0x7fc00001 on the left, a
        // quiet NaN, stands beside 0x7f800004, a signalling one.
        samples.right.push_back(std::bit_cast<float>(bits ^ 0x00400000u ^ 0x5u));
    }
    return samples;
}

// Comparing as integers tells -0 from 0 and lets NaNs equal themselves, neither of which a float
// comparison does.
uint32_t bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

class ChannelUtility : public testing::Test {
protected:
    EffectPlugin plugin { "z168" };
    Effect make(int32_t id) const { return Effect(plugin.create(id)); }
};

TEST_F(ChannelUtility, InversionFlipsOnlyTheSignBit)
{
    Effect effect = make(EFFECT_PHASE_INVERT);
    const Stereo input = pattern_block();
    Stereo samples = input;
    process_in_blocks(effect.get(), samples);
    for (size_t i = 0; i < input.left.size(); ++i) {
        const uint32_t left = bits(input.left[i]), right = bits(input.right[i]);
        EXPECT_EQ(bits(samples.left[i]), left ^ 0x80000000u) << std::hex << left;
        EXPECT_EQ(bits(samples.right[i]), right ^ 0x80000000u) << std::hex << right;
    }
    // A second inversion must restore the input, NaN payloads included.
    process_in_blocks(effect.get(), samples);
    EXPECT_TRUE(same_bits(samples, input));
}

TEST_F(ChannelUtility, SwapExchangesEveryBit)
{
    Effect effect = make(EFFECT_SWAP_CHANNELS);
    const Stereo input = pattern_block();
    Stereo samples = input;
    // The 14 frames do not divide by 3, so the swap also has to handle a short rest.
    process_in_blocks(effect.get(), samples, { 3 });
    EXPECT_TRUE(same_bits(samples, Stereo { input.right, input.left }));
    process_in_blocks(effect.get(), samples);
    EXPECT_TRUE(same_bits(samples, input));
}

TEST_F(ChannelUtility, MonoMixIsTheMeanOnBothChannels)
{
    // Both usual shortcuts in float fail here. Adding first overflows: 3e38 + 3e38 is above
    // FLT_MAX. Halving first loses the smallest values: 2^-149 halves to 0 and 2^-148 to 2^-149,
    // giving 2^-149, while the true mean, 1.5 * 2^-149, rounds to the even neighbour 2^-148. The
    // mean of 1 and 2^-24 is also a tie, and goes to 0.5.
    const struct {
        float left, right, mixed;
    } cases[] = {
        { 0.25f, 0.75f, 0.5f },
        { 1.0f, -1.0f, 0.0f },
        { 3.0e38f, 3.0e38f, 3.0e38f },
        { -3.0e38f, -3.0e38f, -3.0e38f },
        { FLT_MAX, FLT_MAX, FLT_MAX },
        { -0.5f, 0.0f, -0.25f },
        { 1.0f, 0x1p-24f, 0.5f },
        { 0x1p-149f, 0x1p-148f, 0x1p-148f },
    };
    Effect effect = make(EFFECT_MONO_MIX);
    for (const auto& c : cases) {
        Stereo samples = constant(1, c.left, c.right);
        process_in_blocks(effect.get(), samples);
        // As bits, the mean of 1 and -1 has to be +0.
        EXPECT_EQ(bits(samples.left[0]), bits(c.mixed)) << c.left << " + " << c.right;
        EXPECT_EQ(bits(samples.right[0]), bits(c.mixed)) << c.left << " + " << c.right;
    }
}

TEST_F(ChannelUtility, ModeIsReadAtEveryCall)
{
    Effect effect = make(EFFECT_PHASE_INVERT);
    const Stereo input = pattern_block();
    // One object goes through these modes in turn, so nothing may be kept from the mode it was
    // created with. Modes 0, 4 and -1 name no operation and leave the samples as they are.
    const struct {
        int32_t mode;
        Stereo expected;
    } cases[] = {
        { EFFECT_SWAP_CHANNELS, Stereo { input.right, input.left } },
        { 0, input },
        { 4, input },
        { -1, input },
    };
    for (const auto& c : cases) {
        effect->mode = c.mode;
        Stereo samples = input;
        process_in_blocks(effect.get(), samples);
        EXPECT_TRUE(same_bits(samples, c.expected)) << c.mode;
    }
}

TEST_F(ChannelUtility, ParamsChangedIsLeftAlone)
{
    Effect effect = make(EFFECT_MONO_MIX);
    // 7 is neither 0 nor 1, so clearing the field or setting it to 1 would both be noticed.
    effect->params_changed = 7;
    Stereo samples = constant(4, 0.25f, 0.75f);
    process_in_blocks(effect.get(), samples);
    EXPECT_EQ(effect->params_changed, 7);
    EXPECT_EQ(samples.left[3], 0.5f);
}

} // namespace
