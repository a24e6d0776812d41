// The crossfeed: impulse and constant responses per level, its one parameter, and the
// resets a raised params_changed brings.
#include <gtest/gtest.h>

#include <climits>

#include "effect_host.h"

namespace {

using namespace effecthost;

class Crossfeed : public testing::Test {
protected:
    EffectPlugin plugin { "zcrossfeed" };
    // Level 3 is what a new object has, so it is returned untouched. Another level is only stored
    // by set_param and comes into force at the next block; the empty block applies it and clears
    // params_changed, so tests start from a settled object.
    Effect make(int32_t level = 3) const
    {
        Effect effect(plugin.create(EFFECT_CROSSFEED));
        if (level != 3) {
            effect->set_param(effect.get(), PARAM_CROSSFEED_LEVEL, level);
            float unused[2] = {};
            process(effect.get(), &unused[0], &unused[1], 0);
        }
        return effect;
    }
    static int32_t level_of(EffectObject* effect)
    {
        // Holds a known value in case get_param does not write.
        int32_t level = INT_MIN;
        effect->get_param(effect, PARAM_CROSSFEED_LEVEL, &level);
        return level;
    }
};

Stereo left_impulse(size_t frames)
{
    Stereo samples = constant(frames, 0, 0);
    samples.left[0] = 1.0f;
    return samples;
}

TEST_F(Crossfeed, LeftImpulseAtLevel3)
{
    Effect effect = make();
    Stereo samples = left_impulse(3);
    process_in_blocks(effect.get(), samples);
    // Rows are frames, columns left and right. The right side is what crosses over: it falls by
    // the same factor, about 0.905, from frame to frame, as a one-pole low-pass does. The left
    // keeps the direct sound and then turns slightly negative.
    const float expected[3][2]
        = { { 0.754338f, 0.039345f }, { -0.022858f, 0.035610f }, { -0.019763f, 0.032230f } };
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(samples.left[i], expected[i][0], six_decimals) << i;
        EXPECT_NEAR(samples.right[i], expected[i][1], six_decimals) << i;
    }
}

TEST_F(Crossfeed, EachLevelHasItsOwnFirstImpulseFrame)
{
    // From level 1 to 3 the direct part falls and the crossed part rises; levels 4 to 6 do the
    // same again from a weaker start.
    const struct {
        int32_t level;
        float left, right;
    } cases[] = {
        { 1, 0.826737f, 0.016692f },
        { 2, 0.794154f, 0.025668f },
        { 3, 0.754338f, 0.039345f },
        { 4, 0.861127f, 0.013773f },
        { 5, 0.841437f, 0.020894f },
        { 6, 0.816250f, 0.031690f },
        // Zero, negatives and anything above 6 run as level 6.
        { 0, 0.816250f, 0.031690f },
        { -4, 0.816250f, 0.031690f },
        { 9, 0.816250f, 0.031690f },
    };
    for (const auto& c : cases) {
        Effect effect = make(c.level);
        Stereo samples = left_impulse(1);
        process_in_blocks(effect.get(), samples);
        EXPECT_NEAR(samples.left[0], c.left, six_decimals) << c.level;
        EXPECT_NEAR(samples.right[0], c.right, six_decimals) << c.level;
    }
}

TEST_F(Crossfeed, MonoConstantPassesAtExactlyUnityOnEveryLevel)
{
    for (int32_t level = 1; level <= 6; ++level) {
        Effect effect = make(level);
        Stereo samples = constant(3000, 0.5f, 0.5f);
        process_in_blocks(effect.get(), samples);
        if (level == 3) {
            // The first frame is the sum of both impulse values, 0.754338 + 0.039345, times 0.5.
            EXPECT_NEAR(samples.left[0], 0.396841f, six_decimals);
        }
        EXPECT_EQ(samples.left[0], samples.right[0]);
        // Exact only with the gain taken from the float-rounded level sum.
        EXPECT_EQ(samples.left.back(), 0.5f) << level;
        EXPECT_EQ(samples.right.back(), 0.5f) << level;
    }
}

TEST_F(Crossfeed, OppositeConstantsSettleNearAnEighthAtLevel3)
{
    Effect effect = make();
    Stereo samples = constant(3000, 0.5f, -0.5f);
    process_in_blocks(effect.get(), samples);
    // Opposite channels cancel in part through the crossed path: 0.5 comes down to 0.0855, about
    // 0.171 of the input. Equal channels keep their full level in the test above.
    EXPECT_NEAR(samples.left.back(), 0.0855f, 5e-5);
    EXPECT_EQ(samples.right.back(), -samples.left.back());
}

TEST_F(Crossfeed, LevelParameterStoresWithTheTopClamped)
{
    // Values above 6 are stored as 6. Zero and negatives read back unchanged, although they sound
    // like level 6.
    const struct {
        int32_t set, read;
    } cases[] = { { 1, 1 }, { 5, 5 }, { 6, 6 }, { 7, 6 }, { 9, 6 }, { INT_MAX, 6 }, { 0, 0 },
        { -4, -4 }, { INT_MIN, INT_MIN } };
    Effect effect = make();
    EXPECT_EQ(level_of(effect.get()), 3);
    for (const auto& c : cases) {
        // Cleared by hand because no block runs in this loop, so the check below shows that this
        // very set raised it, even where the stored level stays at 6.
        effect->params_changed = 0;
        effect->set_param(effect.get(), PARAM_CROSSFEED_LEVEL, c.set);
        EXPECT_EQ(level_of(effect.get()), c.read) << c.set;
        EXPECT_EQ(effect->params_changed, 1) << c.set;
    }
}

TEST_F(Crossfeed, OtherParameterIndicesAreIgnored)
{
    Effect effect = make();
    for (int32_t index : { 0, 2, -1, 22 }) {
        effect->set_param(effect.get(), index, 5);
        EXPECT_EQ(effect->params_changed, 0) << index;
        // A marker: an unknown index must leave the caller's variable unwritten.
        int32_t out = 1234;
        effect->get_param(effect.get(), index, &out);
        EXPECT_EQ(out, 1234) << index;
    }
    EXPECT_EQ(level_of(effect.get()), 3);
}

TEST_F(Crossfeed, ALevelSetTakesEffectAtTheNextBlockWithClearedHistory)
{
    const Stereo block = noise(600, 0.5f, 21);
    for (int32_t level : { 3, 5 }) {
        Stereo expected = block;
        // The expected output comes from an object that has heard nothing before this block.
        Effect fresh = make(level);
        process_in_blocks(fresh.get(), expected);

        // Starts at level 3 and gets a history of louder noise. If any of it survived the change
        // of level, the bits would differ from the fresh object's.
        Effect used = make();
        Stereo earlier = noise(200, 0.9f, 22);
        process_in_blocks(used.get(), earlier);
        // Setting the level in force again still clears the history.
        used->set_param(used.get(), PARAM_CROSSFEED_LEVEL, level);
        Stereo output = block;
        process_in_blocks(used.get(), output, { 509 });
        EXPECT_EQ(used->params_changed, 0);
        EXPECT_TRUE(same_bits(output, expected)) << level;
    }
}

} // namespace
