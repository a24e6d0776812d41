// The ring a source's thread fills and the mixer empties, alone.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

#include "ring.h"

namespace {

using namespace zerl;

std::vector<float> ramp(size_t frames, float from)
{
    std::vector<float> v(frames);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// The frames of `left` and `right`, interleaved as the ring takes them.
std::vector<float> interleaved(const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> v;
    for (size_t i = 0; i < left.size(); ++i)
        v.insert(v.end(), { left[i], right[i] });
    return v;
}

TEST(Ring, AnEmptyRingTakesNothingAndGivesNothing)
{
    Ring none;
    const float one[] = { 1, 1 };
    EXPECT_EQ(none.push(one, 1), 0u);
    Ring ring(8);
    float l = 0, r = 0;
    EXPECT_EQ(ring.pop(&l, &r, 1), 0u);
    EXPECT_EQ(ring.room(), 8u);
}

// Frames come out in the order they went in, across the wrap, as many as there was room
// for, the two sides never swapped.
TEST(Ring, KeepsOrderAcrossTheWrapAndTakesOnlyWhatFits)
{
    Ring ring(8);
    float next_in = 0, next_out = 0;
    for (size_t round = 0; round < 20; ++round) {
        const size_t want = 1 + round % 7;
        auto left = ramp(want, next_in), right = ramp(want, next_in + 1000);
        const size_t room = ring.room();
        const size_t taken = ring.push(interleaved(left, right).data(), want);
        ASSERT_EQ(taken, std::min(want, room));
        next_in += float(taken);
        const size_t out_want = 1 + (round * 3) % 5;
        std::vector<float> out_l(out_want, 0.5f), out_r(out_want, 0.5f);
        const size_t size = ring.size();
        const size_t got = ring.pop(out_l.data(), out_r.data(), out_want);
        ASSERT_EQ(got, std::min(out_want, size));
        for (size_t i = 0; i < got; ++i, ++next_out) {
            ASSERT_EQ(out_l[i], next_out) << round;
            ASSERT_EQ(out_r[i], next_out + 1000) << round;
        }
        for (size_t i = got; i < out_want; ++i)
            ASSERT_EQ(out_l[i], 0.5f); // what it did not give is left as it was
        ASSERT_EQ(ring.size() + ring.room(), 8u);
    }
    EXPECT_GT(next_out, 16.0f); // it wrapped
}

// A seek drops what was pushed before it, also what the taker has not reached yet; what
// is pushed after is taken next.
TEST(Ring, WhatIsDroppedIsNeverTaken)
{
    Ring ring(8);
    auto old = ramp(6, 0), fresh = ramp(3, 100);
    float l[8], r[8];
    ring.push(interleaved(old, old).data(), 6);
    ASSERT_EQ(ring.pop(l, r, 2), 2u);
    ring.drop();
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.room(), 8u);
    ring.push(interleaved(fresh, fresh).data(), 3);
    ASSERT_EQ(ring.pop(l, r, 8), 3u);
    EXPECT_EQ(std::vector<float>(l, l + 3), fresh);
}

// A damaged float file's NaN or infinity, pushed as the decoder gave it, is taken as
// silence: it would fill the effects' history for the rest of the song.
TEST(Ring, WhatIsNotAFiniteNumberIsTakenAsSilence)
{
    Ring ring(4);
    const float damaged[] = { NAN, 0.5f, -INFINITY, INFINITY, -0.25f, 1e30f };
    ring.push(damaged, 3);
    float l[3], r[3];
    ASSERT_EQ(ring.pop(l, r, 3), 3u);
    EXPECT_EQ(std::vector<float>(l, l + 3), (std::vector<float> { 0, 0, -0.25f }));
    EXPECT_EQ(std::vector<float>(r, r + 3), (std::vector<float> { 0.5f, 0, 1e30f }));
}

// One thread pushes while another takes, with no lock: every frame arrives once, in order.
TEST(Ring, OnePushesWhileAnotherTakes)
{
    Ring ring(64);
    constexpr size_t total = 200000;
    std::thread pusher([&] {
        std::vector<float> block(2 * 37);
        for (size_t sent = 0; sent < total;) {
            const size_t n = std::min(block.size() / 2, total - sent);
            for (size_t i = 0; i < n; ++i)
                block[2 * i] = block[2 * i + 1] = float(sent + i);
            const size_t pushed = ring.push(block.data(), n);
            sent += pushed;
            if (pushed == 0)
                std::this_thread::yield();
        }
    });
    float l[50], r[50];
    for (size_t got = 0; got < total;) {
        const size_t n = ring.pop(l, r, 50);
        for (size_t i = 0; i < n; ++i, ++got) {
            ASSERT_EQ(l[i], float(got));
            ASSERT_EQ(r[i], float(got));
        }
        if (n == 0)
            std::this_thread::yield();
    }
    pusher.join();
}

} // namespace
