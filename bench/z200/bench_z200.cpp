// Realtime factor of rendering one module through the plug-in (host-style: dlopen,
// memory stream, read of 1024 samples) against duh_render called directly with the same
// 512-frame blocks. The difference is the glue: the 16-bit to float conversion and the
// entry points.
#include <benchmark/benchmark.h>
#include <dumb.h>

#include <chrono>

#include "module_writer.h"
#include "plugin_host.h"
#include "zplugin.h"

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
                    pattern.cells.push_back({ row, channel, 36 + (row * 7 + channel * 5 + p) % 48,
                        1, modwriter::Effect::none, 0 });
            song.patterns.push_back(pattern);
            song.orders.push_back(p);
        }
        return modwriter::write_it(song);
    }();
    return bytes;
}

// The song through the plug-in as a host plays it: seek to the start, then reads of
// 1024 samples until the end. Answers the frames rendered.
class PluginSong {
public:
    PluginSong()
        : stream_(module_bytes().data(), module_bytes().size())
    {
        auto* creator = static_cast<zdecreator*>(plugin_.entry()->creator);
        object_ = creator->create_by_id(FORMAT_IT, 0);
        object_->stream = &stream_;
        opened_ = object_->open(object_) == 1;
    }
    ~PluginSong()
    {
        object_->destroy(object_);
        static_cast<zdecreator*>(plugin_.entry()->creator)->release();
    }
    bool opened() const { return opened_; }

    int64_t play()
    {
        object_->seek(object_, 0);
        int64_t frames = 0;
        while (int32_t got = object_->read(object_, out_.data(), int32_t(out_.size()))) {
            frames += got / 2;
            benchmark::DoNotOptimize(out_.data());
        }
        return frames;
    }

private:
    testhost::LoadedPlugin plugin_ { "z200" };
    testhost::MemoryStream stream_;
    DecoderObject* object_ = nullptr;
    bool opened_ = false;
    std::vector<float> out_ = std::vector<float>(2 * kFrames);
};

// The same song through duh_render directly, with the same end rules and blocks.
class DirectSong {
public:
    DirectSong()
    {
        const std::vector<uint8_t>& bytes = module_bytes();
        DUMBFILE* file
            = dumbfile_open_memory(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        song_ = dumb_read_it_quick(file);
        dumbfile_close(file);
    }
    ~DirectSong() { unload_duh(song_); }

    int64_t play()
    {
        DUH_SIGRENDERER* renderer = duh_start_sigrenderer(song_, 0, 2, 0);
        DUMB_IT_SIGRENDERER* module = duh_get_it_sigrenderer(renderer);
        dumb_it_set_loop_callback(module, dumb_it_callback_terminate, nullptr);
        dumb_it_set_xm_speed_zero_callback(module, dumb_it_callback_terminate, nullptr);
        int64_t frames = 0;
        while (
            long got = duh_render(renderer, 16, 0, 1.0f, 65536.0f / 44100, kFrames, out_.data())) {
            frames += got;
            benchmark::DoNotOptimize(out_.data());
        }
        duh_end_sigrenderer(renderer);
        return frames;
    }

private:
    DUH* song_ = nullptr;
    std::vector<short> out_ = std::vector<short>(2 * kFrames);
};

PluginSong& plugin_song()
{
    static PluginSong song;
    return song;
}

void report_realtime(benchmark::State& state, int64_t frames)
{
    state.counters["realtime"]
        = benchmark::Counter(double(frames) / 44100, benchmark::Counter::kIsRate);
}

void BM_PluginRead(benchmark::State& state)
{
    if (!plugin_song().opened()) {
        state.SkipWithError("open failed");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state)
        frames += plugin_song().play();
    report_realtime(state, frames);
}
BENCHMARK(BM_PluginRead)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_DirectDuhRender(benchmark::State& state)
{
    DirectSong song;
    int64_t frames = 0;
    for (auto _ : state)
        frames += song.play();
    report_realtime(state, frames);
}
BENCHMARK(BM_DirectDuhRender)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Both in each iteration, back to back, so that a busy machine slows both alike: the
// glue's share is the plug-in's time over the direct time, less one.
void BM_GlueCost(benchmark::State& state)
{
    DirectSong direct;
    double plugin_seconds = 0, direct_seconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto start = Clock::now();
        plugin_song().play();
        auto middle = Clock::now();
        direct.play();
        auto end = Clock::now();
        plugin_seconds += std::chrono::duration<double>(middle - start).count();
        direct_seconds += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["glue_percent"] = 100.0 * (plugin_seconds / direct_seconds - 1.0);
}
BENCHMARK(BM_GlueCost)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
