// The mixer's arithmetic over one block, apart from its thread.
#include <gtest/gtest.h>

#include <vector>

#include "mix.h"

namespace {

using namespace zerl;

Ring filled(size_t frames, float left, float right)
{
    Ring ring(64);
    std::vector<float> l(frames, left), r(frames, right);
    ring.push(l.data(), r.data(), frames);
    return ring;
}

// Two sources add up, each through its own gain; one with less than a block gives what
// it has and leaves the rest of the block to the other.
TEST(Mix, SourcesAddUpEachThroughItsGain)
{
    Ring a = filled(8, 0.25f, -0.25f), b = filled(3, 0.5f, 0.5f);
    Gain unity, half;
    half.set(-6.0206f, 0);
    std::vector<float> left(8, 0.0f), right(8, 0.0f), scratch_l(8), scratch_r(8);
    EXPECT_EQ(
        mix_source(a, unity, left.data(), right.data(), 8, scratch_l.data(), scratch_r.data()), 8u);
    EXPECT_EQ(
        mix_source(b, half, left.data(), right.data(), 8, scratch_l.data(), scratch_r.data()), 3u);
    for (size_t i = 0; i < 8; ++i) {
        const float b_part = i < 3 ? 0.25f : 0.0f;
        EXPECT_NEAR(left[i], 0.25f + b_part, 1e-6f) << i;
        EXPECT_NEAR(right[i], -0.25f + b_part, 1e-6f) << i;
    }
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.size(), 0u);
}

TEST(Mix, TheOutputIsInterleavedWithinFullScaleAndUntouchedBelowIt)
{
    const float left[] = { 0.999f, 1.5f, -3.0f, -1.0f };
    const float right[] = { -0.5f, 1.0f, 0.0f, 1.0000001f };
    float out[8];
    to_output(left, right, 4, out);
    const float expected[] = { 0.999f, -0.5f, 1.0f, 1.0f, -1.0f, 0.0f, -1.0f, 1.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

} // namespace
