// Realtime factor of rendering one module through the plug-in (host-style: dlopen,
// memory stream, read of 1024 samples) against duh_render called directly with the same
// 512-frame blocks. The difference is the glue: the 16-bit to float conversion and the
// entry points.
#include <benchmark/benchmark.h>
#include <dumb.h>

#include "module_writer.h"
#include "plugin_host.h"
#include "zskeleton.h"

namespace {

constexpr int kFrames = 512;

// Eight channels of notes over eight orders: about 31 s of music.
const std::vector<uint8_t>& module_bytes()
{
    static const std::vector<uint8_t> bytes = [] {
        modwriter::Song song;
        song.channels = 8;
        song.speed = 6;
        song.sample = modwriter::wave_sample();
        for (int p = 0; p < 8; ++p) {
            modwriter::Pattern pattern;
            pattern.rows = 32;
            for (int channel = 0; channel < song.channels; ++channel)
                for (int row = channel % 2; row < pattern.rows; row += 2)
                    pattern.cells.push_back({row, channel, 36 + (row * 7 + channel * 5 + p) % 48, 1,
                                             modwriter::Effect::none, 0});
            song.patterns.push_back(pattern);
            song.orders.push_back(p);
        }
        return modwriter::write_it(song);
    }();
    return bytes;
}

void BM_PluginRead(benchmark::State& state)
{
    static testhost::LoadedPlugin plugin("z200");
    auto* creator = static_cast<zdecreator*>(plugin.entry()->creator);
    testhost::MemoryStream stream(module_bytes());
    DecoderObject* object = creator->create_by_id(FORMAT_IT, 0);
    object->stream = &stream;
    if (object->open(object) != 1) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> out(2 * kFrames);
    int64_t frames = 0;
    for (auto _ : state) {
        object->seek(object, 0);
        while (int32_t got = object->read(object, out.data(), int32_t(out.size()))) {
            frames += got / 2;
            benchmark::DoNotOptimize(out.data());
        }
    }
    object->destroy(object);
    state.counters["realtime"] = benchmark::Counter(double(frames) / 44100, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PluginRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DirectDuhRender(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = module_bytes();
    DUMBFILE* file = dumbfile_open_memory(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    DUH* song = dumb_read_it_quick(file);
    dumbfile_close(file);
    std::vector<short> out(2 * kFrames);
    int64_t frames = 0;
    for (auto _ : state) {
        DUH_SIGRENDERER* renderer = duh_start_sigrenderer(song, 0, 2, 0);
        DUMB_IT_SIGRENDERER* module = duh_get_it_sigrenderer(renderer);
        dumb_it_set_loop_callback(module, dumb_it_callback_terminate, nullptr);
        dumb_it_set_xm_speed_zero_callback(module, dumb_it_callback_terminate, nullptr);
        while (long got = duh_render(renderer, 16, 0, 1.0f, 65536.0f / 44100, kFrames, out.data())) {
            frames += got;
            benchmark::DoNotOptimize(out.data());
        }
        duh_end_sigrenderer(renderer);
    }
    unload_duh(song);
    state.counters["realtime"] = benchmark::Counter(double(frames) / 44100, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DirectDuhRender)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
