// The mixer's arithmetic over one block, apart from its thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "mix.h"

namespace {

using namespace zerl;

void fill(Ring& ring, size_t frames, float left, float right)
{
    std::vector<float> stereo;
    for (size_t i = 0; i < frames; ++i)
        stereo.insert(stereo.end(), { left, right });
    ring.push(stereo.data(), frames);
}

// Two sources add up, each through its own gain; one with less than a block gives what
// it has and leaves the rest of the block to the other.
TEST(Mix, SourcesAddUpEachThroughItsGain)
{
    Ring a(64), b(64);
    fill(a, 8, 0.25f, -0.25f);
    fill(b, 3, 0.5f, 0.5f);
    Gain unity, half;
    half.set(-6.0206f, 0);
    std::vector<float> left(8, 0.0f), right(8, 0.0f), scratch_l(8), scratch_r(8);
    EXPECT_EQ(mix_source(a, nullptr, unity, left.data(), right.data(), 8, scratch_l.data(),
                  scratch_r.data()),
        8u);
    EXPECT_EQ(mix_source(b, nullptr, half, left.data(), right.data(), 8, scratch_l.data(),
                  scratch_r.data()),
        3u);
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

// Below full scale the limiter is not there, to the bit; above it no sample passes full
// scale, and what it does to the sound is far less than a hard clip would.
TEST(Limiter, TransparentBelowFullScaleNeverOverItAbove)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> within(-1.0f, 1.0f);
    Limiter limiter;
    std::vector<float> l(1024), r(1024);
    for (int block = 0; block < 20; ++block) {
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = within(random), r[i] = within(random);
        const auto l0 = l, r0 = r;
        limiter.process(l.data(), r.data(), l.size());
        ASSERT_EQ(l, l0);
        ASSERT_EQ(r, r0);
    }

    // A 100 Hz sine at twice full scale, in blocks as the mixer hands them on.
    constexpr int rate = 44100, frames = rate;
    std::vector<float> loud(frames), limited(frames);
    for (int i = 0; i < frames; ++i)
        loud[i] = 2.0f * float(std::sin(2 * M_PI * 100 * i / rate));
    limited = loud;
    std::vector<float> other = loud;
    for (int at = 0; at < frames; at += 1024) {
        const int n = std::min(1024, frames - at);
        limiter.process(limited.data() + at, other.data() + at, size_t(n));
    }
    float highest = 0;
    for (float v : limited)
        highest = std::max(highest, std::abs(v));
    EXPECT_LE(highest, 1.0f);
    EXPECT_GT(highest, 0.9f);
    // THD+N: what is left once the 100 Hz sine that fits best is taken away, in dB
    // against that sine, over the last half second (the release has settled).
    auto distortion = [&](const std::vector<float>& x) {
        double s = 0, c = 0;
        const int from = frames / 2;
        for (int i = from; i < frames; ++i) {
            s += x[i] * std::sin(2 * M_PI * 100 * i / rate);
            c += x[i] * std::cos(2 * M_PI * 100 * i / rate);
        }
        s *= 2.0 / (frames - from), c *= 2.0 / (frames - from);
        double rest = 0, fit = 0;
        for (int i = from; i < frames; ++i) {
            const double f
                = s * std::sin(2 * M_PI * 100 * i / rate) + c * std::cos(2 * M_PI * 100 * i / rate);
            rest += (x[i] - f) * (x[i] - f);
            fit += f * f;
        }
        return 10 * std::log10(rest / fit);
    };
    std::vector<float> clipped = loud;
    for (float& v : clipped)
        v = std::clamp(v, -1.0f, 1.0f);
    const double limited_db = distortion(limited), clipped_db = distortion(clipped);
    std::printf("a sine at +6 dB over full scale: THD+N %.1f dB limited, %.1f dB hard-clipped\n",
        limited_db, clipped_db);
    EXPECT_LT(limited_db, clipped_db - 6.0);
}

} // namespace
