// A page of the jukebox with three 3000 by 3000 JPEG covers, painted on the headless
// platform, each measure against FreeImage doing the like work alone: the first sight of
// the covers (decoded at 1/8 of their size) against FreeImage decoding the three at 1/8;
// the whole of the work every paint did before squares were kept (full decode, device
// bitmap, averaged stretch) against FreeImage decoding the three at full size; and a
// repaint of the page seen before, which decodes nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "OrvexJukebox.h"
#include "covers.h"
#include "freeimage.h"
#include "headless/inspect.h"
#include "queue.h"
#include "ratio_reporter.h"
#include "startup.h"

namespace fs = std::filesystem;

namespace {

constexpr int Side = 3000;

struct Library {
    fs::path drive = fs::temp_directory_path() / ("orvex-cover-bench-" + std::to_string(getpid()));
    std::string covers[3]; // Windows paths
    bool ready = false;

    Library()
    {
        fs::path music = drive / "Music";
        fs::create_directories(music);
        fs::path picture = drive / "cover.jpg";
        std::string command = "convert -size " + std::to_string(Side) + "x" + std::to_string(Side)
            + " plasma:fractal -quality 90 '" + picture.string() + "'";
        if (std::system(command.c_str()) != 0)
            return;
        for (int n = 1; n <= 3; ++n) {
            std::string folder = "0" + std::to_string(n) + " - Artist - Album " + std::to_string(n);
            fs::create_directories(music / folder);
            fs::copy_file(picture, music / folder / "cover.jpg");
            covers[n - 1] = "C:\\MUSIC\\" + folder + "\\cover.jpg";
        }
        setenv("ORVEX_DRIVE_C", drive.c_str(), 1);
        setenv("ZERL_OUTPUT", "null", 1);
        ready = chdir(ORVEX_BUILD_DIR) == 0 && orvex::headless::activate() && StartJukebox();
    }
    ~Library() { fs::remove_all(drive); }
};

Library& library()
{
    static Library made;
    return made;
}

void PaintPage()
{
    InvalidateRect(HWindow, nullptr, FALSE);
    UpdateWindow(HWindow);
}

void page_first_sight(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    for (auto _ : state) {
        state.PauseTiming();
        ForgetCovers();
        state.ResumeTiming();
        PaintPage();
    }
}

void page_seen_before(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    PaintPage();
    for (auto _ : state)
        PaintPage();
}

// The three covers decoded by FreeImage alone: whole (flags 0), or at the reduced size
// the jukebox asks for a 120-pixel square (the decoder takes 1/8 for 3000 pixels).
void freeimage_decode_three(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    const int flags = state.range(0) != 0 ? AlbumSize << JpegSizeShift : 0;
    for (auto _ : state)
        for (const std::string& path : library().covers) {
            PFIBITMAP picture = FreeImage_Load(FIF_JPEG, path.c_str(), flags);
            benchmark::DoNotOptimize(picture);
            FreeImage_Unload(picture);
        }
}

// The cover work of every paint before squares were kept.
void covers_as_before(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("no library");
    HDC target = CreateCompatibleDC(nullptr);
    HBITMAP page = CreateCompatibleBitmap(target, 1024, 768);
    SelectObject(target, page);
    for (auto _ : state)
        for (const std::string& path : library().covers) {
            PFIBITMAP picture
                = FreeImage_Load(FreeImage_GetFIFFromFilename(path.c_str()), path.c_str(), 0);
            HBITMAP image = CreateDIBitmap(nullptr, FreeImage_GetInfoHeader(picture), CBM_INIT,
                FreeImage_GetBits(picture), FreeImage_GetInfo(picture), DIB_RGB_COLORS);
            FreeImage_Unload(picture);
            HDC source = CreateCompatibleDC(target);
            SelectObject(source, image);
            SetStretchBltMode(target, HALFTONE);
            StretchBlt(target, 222, 256, AlbumSize, AlbumSize, source, 0, 0, Side, Side, SRCCOPY);
            DeleteDC(source);
            DeleteObject(image);
        }
    DeleteDC(target);
    DeleteObject(page);
}

BENCHMARK(page_first_sight)->Unit(benchmark::kMillisecond);
BENCHMARK(page_seen_before)->Unit(benchmark::kMillisecond);
BENCHMARK(freeimage_decode_three)
    ->ArgName("reduced")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(covers_as_before)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(
        {
            { "page_first_sight", "freeimage_decode_three/reduced:1",
                "covers: first sight of a page, decoded at 1/8 (ms CPU)" },
            { "covers_as_before", "freeimage_decode_three/reduced:0",
                "covers: every paint as before, full decode (ms CPU)" },
            { "page_seen_before", "", "covers: a page seen before (ms CPU)" },
        },
        false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    StopQueue();
    zerl_shutdown();
    benchmark::Shutdown();
    return 0;
}
