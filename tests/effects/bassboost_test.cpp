// The bass boost's low shelf: its stored design, its outputs for known inputs, the limit
// and the float history it keeps behind the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "effect_host.h"

namespace {

using namespace effecthost;

// The plug-in is a member of the fixture, so it outlives the Effects a test body holds, whose
// functions come from it.
class BassBoost : public testing::Test {
protected:
    EffectPlugin plugin { "zbassboost" };
    Effect make() const { return Effect(plugin.create(EFFECT_BASS_BOOST)); }
};

// The eighteen floats of one filter record, in their stored order.
enum Field {
    FREQ,
    GAIN,
    X1,
    X2,
    Y1,
    Y2,
    OMEGA,
    SN,
    CS,
    AMP,
    SHAPE,
    BETA,
    B0,
    B1,
    B2,
    A0,
    A1,
    A2,
    // Also the distance between records: the second channel's floats begin at index 18.
    FIELDS
};

const float* filter_record(const EffectObject& object, int channel)
{
    return static_cast<const float*>(object.state) + channel * FIELDS;
}

TEST_F(BassBoost, FreshFiltersHoldTheDesignOf200HzAnd12dB)
{
    // The values follow from 200 Hz, 12 dB and a rate of 44100 Hz. OMEGA is 2 * pi * 200 / 44100,
    // SN and CS are its sine and cosine, AMP is 10^(12/40), and BETA is the square root of 2 *
    // AMP. B0 to A2 are stored before any division by A0. The comparison is exact, so a design
    // computed in another precision or order can fail it.
    const struct {
        Field field;
        float value;
    } design[] = {
        { FREQ, 200.0f },
        { GAIN, 12.0f },
        { OMEGA, 0.028495172f },
        { SN, 0.0284913164f },
        { CS, 0.999594033f },
        { AMP, 1.99526227f },
        { SHAPE, 1.0f },
        { BETA, 1.99762976f },
        { B0, 4.1048913f },
        { B1, -7.97619677f },
        { B2, 3.87777019f },
        { A0, 4.04703569f },
        { A1, -7.97861719f },
        { A2, 3.93320537f },
        { X1, 0.0f },
        { X2, 0.0f },
        { Y1, 0.0f },
        { Y2, 0.0f },
    };
    Effect effect = make();
    for (int channel = 0; channel < 2; ++channel)
        for (const auto& d : design)
            EXPECT_EQ(filter_record(*effect, channel)[d.field], d.value)
                << "channel " << channel << " field " << d.field;
}

TEST_F(BassBoost, ConstantInputsRiseToTwelveDecibelsOrTheLimit)
{
    // The first output is the input times B0 / A0, 1.014296, so 0.1 gives 0.10143. A constant
    // settles at 10^(12/20) = 3.98107 times the input: 0.1 ends at 0.398107, while 0.5 would reach
    // 1.99 and is held at 1.
    const struct {
        float input;
        float first[4];
        float last; // after 2000 samples
    } cases[] = {
        { 0.1f, { 0.101430f, 0.104308f, 0.107223f, 0.110173f }, 0.398107f },
        { 0.5f, { 0.507148f, 0.521539f, 0.536114f, 0.550864f }, 1.0f },
        { -0.5f, { -0.507148f, -0.521539f, -0.536114f, -0.550864f }, -1.0f },
    };
    for (const auto& c : cases) {
        Effect effect = make();
        Stereo samples = constant(2000, c.input, c.input);
        process_in_blocks(effect.get(), samples);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(samples.left[i], c.first[i], six_decimals) << c.input << " at " << i;
            // Both channels get the same input and design, so they must match exactly, not just
            // within the tolerance.
            EXPECT_EQ(samples.right[i], samples.left[i]) << c.input << " at " << i;
        }
        EXPECT_NEAR(samples.left.back(), c.last, 1e-4) << c.input;
    }
}

TEST_F(BassBoost, HalfScaleReachesTheLimitAtThe33rdSampleAndStaysThere)
{
    for (float input : { 0.5f, -0.5f }) {
        Effect effect = make();
        Stereo samples = constant(3000, input, input);
        process_in_blocks(effect.get(), samples);
        for (size_t i = 0; i < samples.left.size(); ++i) {
            const float magnitude = std::fabs(samples.left[i]);
            // Index 32 is the 33rd sample. Before it the output must stay strictly below the
            // limit, and from there on it must be exactly 1 with the input's sign.
            if (i < 32)
                ASSERT_LT(magnitude, 1.0f) << input << " at " << i;
            else
                ASSERT_EQ(samples.left[i], std::copysign(1.0f, input)) << input << " at " << i;
        }
    }
}

// The shelf as designed above, stepped in double over the float history and divided by
// the undivided a0. Only the written output is limited.
Stereo reference_shelf(Stereo input)
{
    // Float literals held in doubles: the coefficients keep the rounding of the stored floats
    // while the sum below runs in double.
    const double b0 = 4.1048913f, b1 = -7.97619677f, b2 = 3.87777019f;
    const double a0 = 4.04703569f, a1 = -7.97861719f, a2 = 3.93320537f;
    for (std::vector<float>* channel : { &input.left, &input.right }) {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& sample : *channel) {
            const float x = sample;
            // The one rounding to float comes after the division. Rounding a product or dividing
            // the coefficients by a0 beforehand would change last bits.
            const float y = float((b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0);
            // The older value moves first, or it would be overwritten. y goes into the history
            // before the limit is applied.
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            sample = std::fmax(-1.0f, std::fmin(1.0f, y));
        }
    }
    return input;
}

TEST_F(BassBoost, OutputFollowsTheFloatHistoryBitForBitThroughClipping)
{
    // Loud noise clips often; a quiet stretch after it shows the history was not limited.
    Stereo input = noise(3000, 0.95f, 7);
    // With a limited history the filter would enter this stretch from other values, and the bits
    // would differ from the reference.
    for (size_t i = 1500; i < input.left.size(); ++i)
        input.left[i] *= 0.01f, input.right[i] *= 0.01f;
    Stereo output = input;
    Effect effect = make();
    process_in_blocks(effect.get(), output, { 509 });
    int clipped = 0;
    for (float s : output.left)
        clipped += std::fabs(s) == 1.0f;
    // Makes sure the noise does reach the limit; without clipping the comparison would say nothing
    // about it.
    EXPECT_GT(clipped, 50);
    EXPECT_TRUE(same_bits(output, reference_shelf(input)));
}

TEST_F(BassBoost, SilenceStaysSilentAndChannelsStayApart)
{
    Effect effect = make();
    Stereo samples = noise(1000, 0.5f, 3);
    std::fill(samples.right.begin(), samples.right.end(), 0.0f);
    process_in_blocks(effect.get(), samples, { 64 });
    // The bits must be those of +0, so a filter that turns silence into -0 fails too.
    for (float s : samples.right)
        ASSERT_EQ(std::bit_cast<uint32_t>(s), 0u);
    // The left channel has to change, which shows that the block was really processed.
    EXPECT_NE(samples.left, noise(1000, 0.5f, 3).left);
}

TEST_F(BassBoost, NearHalfTheRateTheLevelIsUnchanged)
{
    Effect effect = make();
    const size_t frames = 4000;
    Stereo samples = constant(frames, 0, 0);
    // The frequency is 0.98 of half the sample rate. The samples alternate in sign under a slow
    // envelope that is at its full 0.5 every 50 frames, so a peak taken over the samples finds the
    // true level.
    for (size_t i = 0; i < frames; ++i)
        samples.left[i] = samples.right[i] = float(0.5 * std::cos(0.98 * std::numbers::pi * i));
    process_in_blocks(effect.get(), samples);
    float peak = 0;
    // The first half is left out so that the filter's start does not count.
    for (size_t i = frames / 2; i < frames; ++i)
        peak = std::max(peak, std::fabs(samples.left[i]));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST_F(BassBoost, NaNPassesThroughUnlimited)
{
    Effect effect = make();
    Stereo samples = constant(1, std::nanf(""), 0.25f);
    process_in_blocks(effect.get(), samples);
    // The limit must let a NaN through and not turn it into 1 or -1. The right channel gets the
    // usual first output, 0.25 * 1.014296, so the NaN does not cross over.
    EXPECT_TRUE(std::isnan(samples.left[0]));
    EXPECT_NEAR(samples.right[0], 0.253574f, 1e-6);
}

} // namespace
