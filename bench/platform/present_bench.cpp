// The present of one 1024 by 768 XRGB frame, on its own, by each path the SDL backend
// can take: SDL's default renderer (OpenGL, which without a GPU is Mesa's llvmpipe), SDL's
// software renderer, and the window's own surface, copied at the frame's size or scaled
// with its aspect kept to a larger display. CPU time is the whole process's, the
// renderer's threads included; the X server's own work is not in it. Needs a display:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/platform/present_bench
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int Width = 1024, Height = 768;

// A frame whose pixels change at every present, as a repaint changes them.
struct Frame {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(size_t(Width) * Height);
    uint32_t turn = 0;
    void next()
    {
        ++turn;
        for (size_t i = 0; i < pixels.size(); i += 97)
            pixels[i] = turn * 2654435761u;
    }
};

struct Display {
    bool ready = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_Rect bounds {};
    Display()
    {
        if (ready)
            ready = SDL_GetDisplayBounds(0, &bounds) == 0;
    }
};

Display& display()
{
    static Display d;
    return d;
}

SDL_Window* open_window(bool full)
{
    const SDL_Rect& b = display().bounds;
    return SDL_CreateWindow(
        "present", 0, 0, full ? b.w : Width, full ? b.h : Height, full ? SDL_WINDOW_BORDERLESS : 0);
}

void through_renderer(benchmark::State& state, Uint32 flags)
{
    if (!display().ready)
        return state.SkipWithError("no display");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    SDL_Window* window = open_window(true);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, flags);
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                               SDL_TEXTUREACCESS_STREAMING, Width, Height)
                                    : nullptr;
    if (!texture) {
        SDL_DestroyWindow(window);
        return state.SkipWithError(SDL_GetError());
    }
    SDL_RendererInfo info {};
    SDL_GetRendererInfo(renderer, &info);
    state.SetLabel(info.name);
    SDL_RenderSetLogicalSize(renderer, Width, Height);
    Frame frame;
    for (auto _ : state) {
        frame.next();
        SDL_UpdateTexture(texture, nullptr, frame.pixels.data(), Width * 4);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
}

void renderer_default(benchmark::State& state)
{
    through_renderer(state, 0);
}

void renderer_software(benchmark::State& state)
{
    through_renderer(state, SDL_RENDERER_SOFTWARE);
}

void through_surface(benchmark::State& state, bool full)
{
    if (!display().ready)
        return state.SkipWithError("no display");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Window* window = open_window(full);
    SDL_Surface* out = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!out) {
        SDL_DestroyWindow(window);
        return state.SkipWithError(SDL_GetError());
    }
    Frame frame;
    SDL_Surface* in = SDL_CreateRGBSurfaceWithFormatFrom(
        frame.pixels.data(), Width, Height, 32, Width * 4, SDL_PIXELFORMAT_RGB888);
    int64_t w = out->w, h = int64_t(out->w) * Height / Width;
    if (h > out->h) {
        h = out->h;
        w = int64_t(out->h) * Width / Height;
    }
    SDL_Rect place { int((out->w - w) / 2), int((out->h - h) / 2), int(w), int(h) };
    state.SetLabel(std::to_string(out->w) + "x" + std::to_string(out->h));
    for (auto _ : state) {
        frame.next();
        if (out->w == Width && out->h == Height)
            SDL_BlitSurface(in, nullptr, out, nullptr);
        else
            SDL_SoftStretchLinear(in, nullptr, out, &place);
        SDL_UpdateWindowSurface(window);
    }
    SDL_FreeSurface(in);
    SDL_DestroyWindow(window);
}

void surface_copy(benchmark::State& state)
{
    through_surface(state, false);
}

void surface_scaled(benchmark::State& state)
{
    through_surface(state, true);
}

// The surface paths first: threads that Mesa starts for a renderer stay in the process.
BENCHMARK(surface_copy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(surface_scaled)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(renderer_software)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(renderer_default)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

BENCHMARK_MAIN();
