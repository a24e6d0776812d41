// Frames per second of each effect, loaded as a host loads it, on 4096-frame and on
// 1-frame blocks, beside a plain scalar biquad over the same data as a yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin_host.h"

namespace {

// The block sizes given below must divide this, or the last block of a pass would run past the
// buffers.
constexpr size_t frames = 4096;

// Repeatable test data: the generator starts from a fixed seed, so every benchmark begins with the
// same samples.
struct Buffers {
    std::vector<float> left, right;
    Buffers()
        : left(frames)
        , right(frames)
    {
        uint32_t x = 12345;
        for (size_t i = 0; i < frames; ++i) {
            x = x * 1664525u + 1013904223u;
            // The top 24 bits divided by 2^23 lie between 0 and 2, which gives noise between -0.25
            // and 0.25. The right channel is the left inverted at half level plus a small ramp
            // that restarts every 64 frames, so the two differ.
            left[i] = 0.25f * (float(x >> 8) / float(1u << 23) - 1.0f);
            right[i] = -0.5f * left[i] + 0.1f * float(i % 64) / 64.0f;
        }
    }
};

// The function is fetched from the creator by slot number, and the creator itself is passed as its
// first argument.
EffectObject* create_effect(const PluginEntry* entry, int32_t id)
{
    return testhost::creator_slot<effectcreator_create_by_id_fn>(
        entry->creator, EFFECTCREATOR_SLOT_CREATE_BY_ID)(entry->creator, id);
}

void release_creator(const PluginEntry* entry)
{
    testhost::creator_slot<creator_release_fn>(entry->creator, EFFECTCREATOR_SLOT_RELEASE)(
        entry->creator);
}

void run_effect(benchmark::State& state, const char* plugin, int32_t id)
{
    testhost::LoadedPlugin library(plugin);
    EffectObject* effect = create_effect(library.entry(), id);
    Buffers data;
    const size_t block = size_t(state.range(0));
    for (auto _ : state) {
        // Both block sizes cover the same 4096 frames per iteration. With blocks of 1 that takes
        // 4096 calls, so the cost of a call shows in the rate.
        for (size_t done = 0; done < frames; done += block) {
            StereoBlock b { data.left.data() + done, data.right.data() + done, uint32_t(block) };
            effect->process(effect, &b);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
    // The effect goes before the creator that made it, and the library, declared first, is
    // destroyed last.
    effect->destroy(effect);
    release_creator(library.entry());
}

// A normalised direct-form-I biquad in float, one per channel: the bass boost's shelf.
void scalar_biquad(benchmark::State& state)
{
    // All coefficients are divided by a0 = 4.04703569, so the loop needs no division. At 0 Hz the
    // gain is 0.00646472 / 0.00162387, about 3.98 or 12 dB; at the top of the band it is 1.
    const float b0 = 4.1048913f / 4.04703569f, b1 = -7.97619677f / 4.04703569f,
                b2 = 3.87777019f / 4.04703569f, a1 = -7.97861719f / 4.04703569f,
                a2 = 3.93320537f / 4.04703569f;
    struct History {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    } history[2];
    Buffers data;
    for (auto _ : state) {
        float* channels[2] = { data.left.data(), data.right.data() };
        for (int c = 0; c < 2; ++c) {
            // Worked on as a local copy, which the writes to samples cannot alias, and stored back
            // after the channel so that the filter runs on across iterations.
            History h = history[c];
            float* samples = channels[c];
            for (size_t i = 0; i < frames; ++i) {
                const float x = samples[i];
                const float y = b0 * x + b1 * h.x1 + b2 * h.x2 - a1 * h.y1 - a2 * h.y2;
                // The older value has to move first, or x1 and y1 would be lost before x2 and y2
                // receive them.
                h.x2 = h.x1, h.x1 = x, h.y2 = h.y1, h.y1 = y;
                // Only the stored sample is limited; the history keeps the unlimited y. The output
                // is the next iteration's input, so the limit also stops the boost from growing
                // pass after pass.
                samples[i] = y < -1.0f ? -1.0f : y > 1.0f ? 1.0f : y;
            }
            history[c] = h;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
}

} // namespace

// The argument of Arg arrives as state.range(0), the block size.
BENCHMARK_CAPTURE(run_effect, bassboost, "zbassboost", EFFECT_BASS_BOOST)->Arg(4096)->Arg(1);
BENCHMARK_CAPTURE(run_effect, crossfeed, "zcrossfeed", EFFECT_CROSSFEED)->Arg(4096)->Arg(1);
BENCHMARK_CAPTURE(run_effect, phase_invert, "z168", EFFECT_PHASE_INVERT)->Arg(4096)->Arg(1);
BENCHMARK_CAPTURE(run_effect, swap_channels, "z168", EFFECT_SWAP_CHANNELS)->Arg(4096)->Arg(1);
BENCHMARK_CAPTURE(run_effect, mono_mix, "z168", EFFECT_MONO_MIX)->Arg(4096)->Arg(1);
BENCHMARK(scalar_biquad)->Arg(4096);

BENCHMARK_MAIN();
