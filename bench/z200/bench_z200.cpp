// The module plug-in against DUMB called directly (the least any DUMB player does), on a
// ten-minute module of our own and on real modules from Debian's game packages (bb,
// tecnoballz-data, njam-data, tomatoes-data) where they are installed:
//  - key to first sample: a new object opened and its first 1024 samples read, against
//    DUMB's load, renderer start and first 512 frames; the limit is 100 ms;
//  - open with the length asked at once, as a host that shows it does;
//  - the whole song rendered through the plug-in's read (1024 samples a call) against
//    duh_render with the same 512-frame blocks: the glue's cost.
// Each first open gets bytes no earlier open had (the title changed), so that no length
// is known from before.
#include <benchmark/benchmark.h>
#include <dumb.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_row.h"
#include "module_writer.h"
#include "plugin_host.h"
#include "ten_minutes.h"
#include "zplugin.h"

namespace {

// Times the same modules through the plug-in's object calls and through DUMB's own functions, then
// prints the two side by side. main registers the benchmarks under names made of a kind and a
// module's file name; the reporter stores each figure under that name, and its Finalize rebuilds
// the names to find the pairs. The module list and the loaded plug-in are built on first use and
// shared by every benchmark. Songs, renderers and decoder objects belong to the benchmark that
// made them, which also frees them.
constexpr int kFrames = 512;

struct Module {
    std::string name;
    int32_t format;
    // The eight bytes from this offset on get overwritten, so all eight must lie inside the title
    // field: 4 skips the IT signature, 17 the XM one, while S3M and MOD files begin with the
    // title.
    size_t title_at; // where a byte of the title may change without changing the song
    std::vector<uint8_t> bytes;
};

const std::vector<Module>& modules()
{
    // Built once and const afterwards, so pointers to its elements hold until the program exits;
    // main hands such pointers to the benchmarks.
    static const std::vector<Module> all = [] {
        std::vector<Module> found
            = { { "ten-minutes.it", FORMAT_IT, it_title_at, ten_minute_module() } };
        const struct {
            const char* path;
            int32_t format;
            size_t title_at;
        } installed[] = {
            { "/usr/share/bb/bb.s3m", FORMAT_S3M, 0 },
            { "/usr/share/games/tecnoballz/musics/fridge-in-space_from_reg-zbb.mod", FORMAT_MOD,
                0 },
            { "/usr/share/games/njam/data/satisfy.xm", FORMAT_XM, 17 },
            { "/usr/share/tomatoes/music/IHaveNoTomatoes.it", FORMAT_IT, 4 },
        };
        for (const auto& module : installed)
            if (std::filesystem::exists(module.path))
                found.push_back({ std::filesystem::path(module.path).filename().string(),
                    module.format, module.title_at, testhost::read_file(module.path) });
        return found;
    }();
    return all;
}

zdecreator* creator()
{
    // Static, so the plug-in is loaded at the first call and stays loaded while the returned
    // pointer is in use.
    static testhost::LoadedPlugin plugin("z200");
    return static_cast<zdecreator*>(plugin.entry()->creator);
}

// The module's bytes with the title's first bytes numbered `n`.
std::vector<uint8_t> fresh(const Module& module, uint64_t n)
{
    std::vector<uint8_t> bytes = module.bytes;
    // Each byte takes four bits of n, lowest first, as a letter from a to p: 0 gives "aaaaaaaa"
    // and 17 gives "bbaaaaaa". The titles differ for n below 2^32.
    for (size_t i = 0; i < 8; ++i)
        bytes[module.title_at + i] = uint8_t('a' + (n >> (4 * i)) % 16);
    return bytes;
}

void first_sample_through_plugin(benchmark::State& state, const Module* module, bool ask_length)
{
    std::vector<float> out(2 * kFrames);
    uint64_t n = 0;
    for (auto _ : state) {
        // Copying the module and making its stream stay out of the time, as does destroying the
        // object below.
        state.PauseTiming();
        std::vector<uint8_t> bytes = fresh(*module, n++);
        testhost::MemoryStream stream(bytes.data(), bytes.size());
        state.ResumeTiming();
        DecoderObject* object = creator()->create_by_id(module->format, 0);
        // The stream has to be set before open, and both it and the bytes outlive the object,
        // which is destroyed before the iteration ends.
        object->stream = &stream;
        if (object->open(object) != 1) {
            state.SkipWithError("open failed");
            object->destroy(object);
            return;
        }
        if (ask_length)
            benchmark::DoNotOptimize(object->get_info(object, INFO_DURATION));
        else
            benchmark::DoNotOptimize(object->read(object, out.data(), int32_t(out.size())));
        // The clock must run again before the loop's next test, so the pause covers the destroy
        // alone.
        state.PauseTiming();
        object->destroy(object);
        state.ResumeTiming();
    }
}

// The quick readers skip the run through the song that DUMB otherwise makes to work out its
// length. Any format other than XM, S3M and MOD is read as IT. The caller releases the result with
// unload_duh.
DUH* load_directly(const std::vector<uint8_t>& bytes, int32_t format)
{
    DUMBFILE* file
        = dumbfile_open_memory(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    DUH* song = format == FORMAT_XM ? dumb_read_xm_quick(file)
        : format == FORMAT_S3M      ? dumb_read_s3m_quick(file)
        : format == FORMAT_MOD      ? dumb_read_mod_quick(file)
                                    : dumb_read_it_quick(file);
    dumbfile_close(file);
    return song;
}

DUH_SIGRENDERER* start_directly(DUH* song)
{
    DUH_SIGRENDERER* renderer = duh_start_sigrenderer(song, 0, 2, 0);
    DUMB_IT_SIGRENDERER* module = duh_get_it_sigrenderer(renderer);
    // Ends the render where the song would loop; without it a looping module would never return 0
    // frames, and the whole-song loop would not finish.
    dumb_it_set_loop_callback(module, dumb_it_callback_terminate, nullptr);
    // Does the same for an XM that sets its speed to zero, which would otherwise hold its place
    // for ever.
    dumb_it_set_xm_speed_zero_callback(module, dumb_it_callback_terminate, nullptr);
    return renderer;
}

void first_sample_through_dumb(benchmark::State& state, const Module* module)
{
    std::vector<short> out(2 * kFrames);
    for (auto _ : state) {
        DUH* song = load_directly(module->bytes, module->format);
        DUH_SIGRENDERER* renderer = start_directly(song);
        benchmark::DoNotOptimize(
            duh_render(renderer, 16, 0, 1.0f, 65536.0f / 44100, kFrames, out.data()));
        duh_end_sigrenderer(renderer);
        unload_duh(song);
    }
}

// Seconds of music rendered per second of measured time: 26,460,000 frames are 600 s, so rendering
// them in 2 s reports 300. The frames must be the sum over all iterations, since the rate divides
// by their total time.
void report_realtime(benchmark::State& state, int64_t frames)
{
    state.counters["realtime"]
        = benchmark::Counter(double(frames) / 44100, benchmark::Counter::kIsRate);
}

void whole_song_through_plugin(benchmark::State& state, const Module* module)
{
    testhost::MemoryStream stream(module->bytes.data(), module->bytes.size());
    DecoderObject* object = creator()->create_by_id(module->format, 0);
    object->stream = &stream;
    if (object->open(object) != 1) {
        state.SkipWithError("open failed");
        object->destroy(object);
        return;
    }
    std::vector<float> out(2 * kFrames);
    int64_t frames = 0;
    for (auto _ : state) {
        // One object serves all iterations; going back to the start makes each render the whole
        // song again.
        object->seek(object, 0);
        while (int32_t got = object->read(object, out.data(), int32_t(out.size()))) {
            // read counts samples over both channels, so 1024 are 512 frames; duh_render already
            // counts frames.
            frames += got / 2;
            benchmark::DoNotOptimize(out.data());
        }
    }
    object->destroy(object);
    report_realtime(state, frames);
}

void whole_song_through_dumb(benchmark::State& state, const Module* module)
{
    DUH* song = load_directly(module->bytes, module->format);
    std::vector<short> out(2 * kFrames);
    int64_t frames = 0;
    for (auto _ : state) {
        DUH_SIGRENDERER* renderer = start_directly(song);
        while (
            long got = duh_render(renderer, 16, 0, 1.0f, 65536.0f / 44100, kFrames, out.data())) {
            frames += got;
            benchmark::DoNotOptimize(out.data());
        }
        duh_end_sigrenderer(renderer);
    }
    unload_duh(song);
    report_realtime(state, frames);
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed run leaves no figure, so its name later reads as 0 and the table shows "-"
            // in its place.
            if (run.error_occurred)
                continue;
            auto realtime = run.counters.find("realtime");
            std::string name = run.benchmark_name();
            // MinTime adds a "/min_time:" suffix to the whole-song names; it is cut so that
            // Finalize's lookups match. A name without it is kept whole, as find then returns
            // npos.
            name = name.substr(0, name.find("/min_time:"));
            figures_[name] = realtime != run.counters.end()
                ? double(realtime->second)
                : run.GetAdjustedRealTime(); // in ms, the unit of every time here
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Module& module : modules()) {
            auto figure
                = [&](const std::string& kind) { return figures_[kind + "/" + module.name]; };
            // With 2 ms for the plug-in and 1.6 ms for DUMB the row ends in "0.80, 0.02 of limit".
            bench::row("z200 key to first sample, " + module.name + " (ms)",
                figure("first_sample/plugin"), figure("first_sample/dumb"), 100, true);
            // The peer is 0 because DUMB has no matching benchmark here, so the row carries no
            // ratio.
            bench::row("z200 open and length, " + module.name + " (ms)",
                figure("open_and_length/plugin"), 0, 0, true);
            // A rate, so more is better and the ratio is the plug-in's figure over DUMB's.
            bench::row("z200 whole song, " + module.name + " (x real time)",
                figure("whole_song/plugin"), figure("whole_song/dumb"));
        }
    }

private:
    std::map<std::string, double> figures_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const Module& module : modules()) {
        const Module* m = &module;
        // The part before the module's name must stay the same as the kind Finalize asks for, or
        // the row loses its figure.
        benchmark::RegisterBenchmark(
            ("first_sample/plugin/" + module.name).c_str(), first_sample_through_plugin, m, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("first_sample/dumb/" + module.name).c_str(), first_sample_through_dumb, m)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("open_and_length/plugin/" + module.name).c_str(), first_sample_through_plugin, m, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("whole_song/plugin/" + module.name).c_str(), whole_song_through_plugin, m)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        benchmark::RegisterBenchmark(
            ("whole_song/dumb/" + module.name).c_str(), whole_song_through_dumb, m)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
