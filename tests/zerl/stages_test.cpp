// The steps of a source's pipeline alone (channel fold, rate conversion), and the device
// output driven by hand through a fake device that can be missing, plugged in or lost.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "stages.h"

namespace {

using namespace zerl;

TEST(ChannelFold, MonoIsHeardOnBothSidesAndFurtherChannelsAreDropped)
{
    const float mono[] = { 0.1f, -0.2f };
    const float six[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    float out[4];
    fold_to_stereo(mono, 1, 2, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float> { 0.1f, 0.1f, -0.2f, -0.2f }));
    fold_to_stereo(six, 6, 2, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float> { 1, 2, 7, 8 }));
}

// A damaged float file's NaN or infinity would fill the resampler's and the effects'
// history for the rest of the song.
TEST(ChannelFold, WhatIsNotAFiniteNumberIsSilence)
{
    const float damaged[] = { NAN, INFINITY, -INFINITY, 0.5f };
    float out[4];
    fold_to_stereo(damaged, 2, 2, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float> { 0, 0, 0, 0.5f }));
    fold_to_stereo(damaged, 1, 1, out);
    EXPECT_EQ(std::vector<float>(out, out + 2), (std::vector<float> { 0, 0 }));
}

// Straight to planar, as the mixer takes a source's ring: the same samples.
TEST(ChannelFold, ToPlanarIsFoldThenSplit)
{
    std::vector<float> in;
    for (int i = 0; i < 37 * 6; ++i)
        in.push_back(i % 11 == 0 ? NAN : i % 13 == 0 ? -INFINITY : float(i) * 0.01f - 1.0f);
    for (int channels : { 1, 2, 3, 6 }) {
        const int frames = 37 * 6 / channels;
        std::vector<float> stereo(2 * frames), left(frames), right(frames), l(frames), r(frames);
        fold_to_stereo(in.data(), channels, frames, stereo.data());
        for (int i = 0; i < frames; ++i) {
            left[i] = stereo[2 * i];
            right[i] = stereo[2 * i + 1];
        }
        fold_to_planar(in.data(), channels, frames, l.data(), r.data());
        EXPECT_EQ(l, left) << channels;
        EXPECT_EQ(r, right) << channels;
    }
}

// Converts `in` (interleaved stereo) in blocks of `block` frames and flushes.
std::vector<float> convert(const std::vector<float>& in, int rate, size_t block)
{
    Resampler resampler(rate);
    std::vector<float> out;
    for (size_t at = 0; at < in.size() / 2; at += block)
        resampler.process(&in[2 * at], int(std::min(block, in.size() / 2 - at)), out);
    resampler.flush(out);
    return out;
}

std::vector<float> tone(double hz, int rate, int frames, double amplitude)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2 * M_PI * hz * i / rate));
        samples.push_back(v);
        samples.push_back(v);
    }
    return samples;
}

struct Fit {
    double amplitude; // of the tone at the input's frequency
    double residual_db; // everything else, RMS relative to full scale
};

// Least-squares fit of a sine and cosine at `hz` to the left channel, away from the ends.
Fit fit(const std::vector<float>& stereo, double hz, int rate)
{
    const size_t frames = stereo.size() / 2, edge = 2000;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = edge; i < frames - edge; ++i) {
        const double s = std::sin(2 * M_PI * hz * double(i) / rate);
        const double c = std::cos(2 * M_PI * hz * double(i) / rate);
        ss += s * s, cc += c * c, sc += s * c;
        xs += stereo[2 * i] * s, xc += stereo[2 * i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double power = 0;
    for (size_t i = edge; i < frames - edge; ++i) {
        const double s = std::sin(2 * M_PI * hz * double(i) / rate);
        const double c = std::cos(2 * M_PI * hz * double(i) / rate);
        const double e = stereo[2 * i] - a * s - b * c;
        power += e * e;
    }
    const double rms = std::sqrt(power / double(frames - 2 * edge));
    return { std::hypot(a, b), 20 * std::log10(std::max(rms, 1e-20)) };
}

struct Tone {
    int rate;
    double hz;
};

class ResamplerTest : public ::testing::TestWithParam<Tone> { };

// Across the band the tone keeps its level within 0.1 dB and nothing else comes out
// above -100 dB: no aliases, images or converter noise.
TEST_P(ResamplerTest, KeepsTheToneAndAddsNothing)
{
    const auto [rate, hz] = GetParam();
    const double amplitude = 0.5;
    const std::vector<float> in = tone(hz, rate, rate, amplitude);
    const std::vector<float> out = convert(in, rate, 509);
    EXPECT_NEAR(double(out.size() / 2), double(output_rate), 2.0);
    const Fit f = fit(out, hz, output_rate);
    EXPECT_NEAR(20 * std::log10(f.amplitude / amplitude), 0.0, 0.1) << hz << " Hz";
    EXPECT_LT(f.residual_db, -100.0) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Band, ResamplerTest,
    ::testing::Values(Tone { 48000, 40 }, Tone { 48000, 1000 }, Tone { 48000, 7000 },
        Tone { 48000, 15000 }, Tone { 48000, 19000 }, Tone { 48000, 20000 }, Tone { 96000, 20000 },
        Tone { 22050, 1000 }, Tone { 22050, 10000 }, Tone { 8000, 3500 }),
    [](const auto& info) {
        return std::to_string(info.param.rate) + "Hz_" + std::to_string(int(info.param.hz));
    });

TEST(Resampler, WhatCannotBeHeardAtTheOutputRateIsRemoved)
{
    // 23 kHz is above the output's Nyquist frequency: it would fold back to 21.1 kHz.
    const std::vector<float> out = convert(tone(23000, 48000, 48000, 0.5), 48000, 1024);
    double power = 0;
    for (size_t i = 4000; i < out.size() - 4000; ++i)
        power += double(out[i]) * out[i];
    EXPECT_LT(10 * std::log10(power / double(out.size() - 8000) + 1e-30), -100.0);
}

TEST(Resampler, BlockSizesDoNotChangeTheResult)
{
    const std::vector<float> in = tone(3000, 48000, 20011, 0.7);
    const std::vector<float> whole = convert(in, 48000, in.size());
    const std::vector<float> odd = convert(in, 48000, 509);
    const std::vector<float> single = convert(in, 48000, 1);
    ASSERT_EQ(whole.size(), odd.size());
    ASSERT_EQ(whole.size(), single.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_NEAR(whole[i], odd[i], 1e-6) << i;
        ASSERT_NEAR(whole[i], single[i], 1e-6) << i;
    }
}

// ---- The device output --------------------------------------------------------------

struct FakeDevice final : Device {
    struct State {
        bool present = false; // a device to open
        bool alive = false;
        bool added = false;
        int opens = 0;
        int64_t pushed = 0;
        int64_t fails_after = -1; // frames an open device takes before it fails; -1: never
        int64_t since_open = 0;
    };
    explicit FakeDevice(std::shared_ptr<State> state)
        : state(std::move(state))
    {
    }
    bool open(std::string& why) override
    {
        ++state->opens;
        state->alive = state->present;
        state->since_open = 0;
        why = "unplugged";
        return state->present;
    }
    void close() override { state->alive = false; }
    bool alive() override { return state->alive; }
    int push(const float*, int count, Clock::duration) override
    {
        state->pushed += count;
        state->since_open += count;
        if (state->fails_after >= 0 && state->since_open > state->fails_after)
            state->alive = false;
        return count;
    }
    void drain(Clock::duration) override { }
    bool added() override { return std::exchange(state->added, false); }
    std::shared_ptr<State> state;
};

struct DeviceOutputTest : ::testing::Test {
    std::shared_ptr<FakeDevice::State> device = std::make_shared<FakeDevice::State>();
    std::vector<std::string> said;
    std::unique_ptr<DeviceOutput> output;
    std::vector<float> block = std::vector<float>(2 * 441);

    void open(std::chrono::milliseconds retry)
    {
        output = std::make_unique<DeviceOutput>(
            std::make_unique<FakeDevice>(device),
            [this](const std::string& text) { said.push_back(text); }, retry);
    }
    // Writes `blocks` blocks of 10 ms; answers the seconds it took.
    double write(int blocks)
    {
        const auto start = Clock::now();
        for (int i = 0; i < blocks; ++i)
            output->write(block.data(), 441);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

TEST_F(DeviceOutputTest, WithoutADeviceSaysSoOncePlaysInRealTimeAndRetries)
{
    open(std::chrono::milliseconds(100));
    EXPECT_NEAR(write(20), 0.2, 0.05);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "no sound device (unplugged); playing on silently until there is one");
    EXPECT_GE(device->opens, 2); // tried again after 100 ms
    EXPECT_LE(device->opens, 3);
    EXPECT_EQ(device->pushed, 0);
    EXPECT_FALSE(output->reaches());

    device->present = true;
    write(40); // the next try finds it, and it takes a quarter of a second
    EXPECT_TRUE(output->reaches());
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], "the sound device is back");
    EXPECT_GT(device->pushed, 0);
    const int64_t before = device->pushed;
    EXPECT_LT(write(10), 0.05); // the device sets the pace now
    EXPECT_EQ(device->pushed, before + 4410);
}

TEST_F(DeviceOutputTest, ADeviceAddedIsTakenAtOnce)
{
    open(std::chrono::hours(1));
    write(1);
    device->present = true;
    write(1);
    EXPECT_EQ(device->pushed, 0); // no retry due, no news
    device->added = true;
    write(1);
    EXPECT_EQ(device->pushed, 441);
    write(30);
    EXPECT_EQ(said.back(), "the sound device is back");
}

TEST_F(DeviceOutputTest, ALostDeviceIsSaidOnceAndTheSoundGoesOnInRealTime)
{
    device->present = true;
    open(std::chrono::milliseconds(150));
    write(5);
    EXPECT_EQ(device->pushed, 5 * 441);
    EXPECT_TRUE(said.empty());
    device->present = false;
    device->alive = false; // unplugged
    EXPECT_NEAR(write(10), 0.1, 0.04);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "the sound device is gone; playing on silently until it is back");
    EXPECT_NEAR(write(10), 0.1, 0.04);
    EXPECT_EQ(said.size(), 1u);
    device->present = true; // plugged in again: found by the next try
    write(45);
    EXPECT_EQ(said.back(), "the sound device is back");
    EXPECT_GT(device->pushed, 6 * 441);
}

// A device that opens but fails at its first writes (a full disk): one episode, said
// once, tried again less and less often; back once it really plays.
TEST_F(DeviceOutputTest, ADeviceThatOpensButFailsIsSaidOnceAndTriedLessOften)
{
    device->present = true;
    device->fails_after = 1000;
    open(std::chrono::milliseconds(20));
    EXPECT_NEAR(write(160), 1.6, 0.3);
    ASSERT_EQ(said.size(), 1u) << said.back();
    EXPECT_EQ(said[0], "the sound device is gone; playing on silently until it is back");
    // Waits of 40, 80, 160, 320, 640 ms: six opens, not the eighty of a fixed 20 ms.
    EXPECT_GE(device->opens, 5);
    EXPECT_LE(device->opens, 7);
    device->fails_after = -1;
    device->added = true; // tried at once
    write(40);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], "the sound device is back");
}

} // namespace
