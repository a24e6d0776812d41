// A real window: the screen shown full-screen and scaled to the display with its aspect
// kept (a plain window with ORVEX_WINDOWED=1), keys from SDL, message boxes by SDL. A
// GPU presents through SDL's renderer; where OpenGL is only Mesa's software rasteriser,
// the frame goes to the window's own surface instead, copied as it is when the display
// has its size and scaled only when it differs.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/keys.h"
#include "core/messages.h"
#include "sdl/message_box.h"
#include "sdl/x_errors.h"

namespace orvex::core {

namespace {

    // Drivers that show nothing on any screen: a jukebox never runs in one of them.
    bool invisible(const std::string& driver)
    {
        return driver == "offscreen" || driver == "dummy" || driver == "evdev";
    }

    std::string variable(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? value : "";
    }

    // "NAME=value", or "NAME not set".
    std::string setting(const char* name)
    {
        std::string value = variable(name);
        return std::string(name) + (value.empty() ? " not set" : "=" + value);
    }

    // The console's display devices, for the message when none opens.
    std::string drm_devices()
    {
        std::string found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
            if (entry.path().filename().string().rfind("card", 0) == 0)
                found += (found.empty() ? "" : ", ") + entry.path().string();
        return found;
    }

    // Opens the first real video output: X11 where DISPLAY is set, Wayland where
    // WAYLAND_DISPLAY is, else the console through KMS/DRM; SDL_VIDEODRIVER names one.
    // False, having said on stderr what was tried, when none opens.
    bool open_video()
    {
        std::string forced = variable("SDL_VIDEODRIVER");
        std::vector<std::string> drivers;
        if (!forced.empty())
            drivers = { forced };
        else
            drivers = { "x11", "wayland", "kmsdrm" };
        std::string tried;
        for (const std::string& driver : drivers) {
            std::string what;
            if (driver == "x11")
                what = "X11 (" + setting("DISPLAY") + ")";
            else if (driver == "wayland")
                what = "Wayland (" + setting("WAYLAND_DISPLAY") + ")";
            else if (driver == "kmsdrm")
                what = "the console's KMS/DRM device ("
                    + (drm_devices().empty() ? "no /dev/dri/card*" : drm_devices()) + ")";
            else
                what = "SDL_VIDEODRIVER=" + driver;
            std::string failure;
            if (invisible(driver))
                failure = "shows no picture";
            else if (forced.empty() && driver == "x11" && variable("DISPLAY").empty())
                failure = "";
            else if (forced.empty() && driver == "wayland" && variable("WAYLAND_DISPLAY").empty())
                failure = "";
            else if (SDL_SetHintWithPriority(
                         SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE),
                SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
                if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0)
                    tolerate_x_errors();
                return true;
            } else
                failure = SDL_GetError();
            tried += "\n  " + what + (failure.empty() ? "" : ": " + failure);
        }
        std::fprintf(stderr,
            "orvex: no video output could be opened. Tried:%s\n"
            "Run it on an X server or a Wayland compositor, or on the console (KMS/DRM), or set "
            "ORVEX_PLATFORM=headless to run without a screen.\n",
            tried.c_str());
        return false;
    }

    // OpenGL drawn by the processor: a renderer would cost more than a plain copy.
    bool software_gl(SDL_Renderer* renderer)
    {
        SDL_RendererInfo info {};
        if (SDL_GetRendererInfo(renderer, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE))
            return true;
        if (std::strncmp(info.name, "opengl", 6) != 0)
            return false;
        using GetString = const unsigned char* (*)(unsigned);
        auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* name = get_string ? get_string(0x1F01 /* GL_RENDERER */) : nullptr;
        if (!name)
            return false;
        std::string renderer_name = reinterpret_cast<const char*>(name);
        for (const char* software : { "llvmpipe", "softpipe", "swrast", "Software Rasterizer" })
            if (renderer_name.find(software) != std::string::npos)
                return true;
        return false;
    }

    // The frame's place in a window of w by h: as large as fits, its aspect kept, centred.
    SDL_Rect fitted(int w, int h)
    {
        int64_t scaled_w = w, scaled_h = int64_t(w) * screen_height / screen_width;
        if (scaled_h > h) {
            scaled_h = h;
            scaled_w = int64_t(h) * screen_width / screen_height;
        }
        return { static_cast<int>((w - scaled_w) / 2), static_cast<int>((h - scaled_h) / 2),
            static_cast<int>(scaled_w), static_cast<int>(scaled_h) };
    }

    class Sdl final : public Backend {
    public:
        bool start()
        {
            SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
            // A message box in front must not send the jukebox away.
            SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
            if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
                std::fprintf(stderr, "orvex: SDL events: %s\n", SDL_GetError());
                return false;
            }
            if (!open_video()) {
                SDL_QuitSubSystem(SDL_INIT_EVENTS);
                return false;
            }
            wake_event_ = SDL_RegisterEvents(1);
            const char* windowed = std::getenv("ORVEX_WINDOWED");
            windowed_ = windowed && std::strcmp(windowed, "1") == 0;
            SDL_DisableScreenSaver();
            return true;
        }

        const char* name() const override { return "sdl"; }

        void present(const Surface& screen, bool any_window_shown) override
        {
            last_ = &screen;
            if (!any_window_shown) {
                if (window_)
                    SDL_HideWindow(window_);
                return;
            }
            if (!window_) {
                // Never an invisible window: without one the program cannot go on.
                if (!open()) {
                    std::fflush(nullptr);
                    std::_Exit(1);
                }
            }
            if (!(SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN)) {
                SDL_ShowWindow(window_);
                raise();
            }
            if (!renderer_) {
                present_to_surface(screen);
                return;
            }
            SDL_UpdateTexture(texture_, nullptr, screen.pixels.data(), screen.width * 4);
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
            SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
            SDL_RenderPresent(renderer_);
        }

        void pump() override
        {
            SDL_Event e;
            while (SDL_PollEvent(&e))
                handle(e);
        }

        void wait(int timeout_ms) override
        {
            // A box open keeps the keyboard, where no window manager hands it over.
            if (!boxes_.empty() && (timeout_ms < 0 || timeout_ms > 200))
                timeout_ms = 200;
            SDL_Event e;
            int got = timeout_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout_ms);
            if (got)
                handle(e);
            else if (!boxes_.empty())
                boxes_.back()->raise();
        }

        void wake() override
        {
            SDL_Event e {};
            e.type = wake_event_;
            SDL_PushEvent(&e);
        }

        std::unique_ptr<Box> open_box(
            HWND, const std::string& text, const std::string& caption, UINT) override
        {
            std::fprintf(stderr, "orvex: message box \"%s\": %s\n", caption.c_str(), text.c_str());
            std::unique_ptr<OwnBox> box = OwnBox::open(text, caption);
            if (!box)
                return nullptr;
            return std::make_unique<Shown>(*this, std::move(box));
        }

        // Only when our own box cannot be made: SDL's, which blocks everything else.
        int message_box(
            HWND, const std::string& text, const std::string& caption, UINT type) override
        {
            Uint32 flags
                = (type & MB_ICONERROR) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
            if (SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), window_) == 0)
                return IDOK;
            std::fprintf(stderr, "orvex: message box: %s\n", SDL_GetError());
            return 0;
        }

        void set_cursor_visible(bool visible) override
        {
            SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
        }

        void raise() override
        {
            // The box open stays in front of the screen and keeps the keyboard.
            if (!boxes_.empty()) {
                boxes_.back()->raise();
                return;
            }
            // Also takes the keyboard where no window manager hands it over.
            if (window_) {
                SDL_RaiseWindow(window_);
                SDL_SetWindowInputFocus(window_);
            }
        }

        void set_title(const std::string& title) override
        {
            title_ = title;
            if (window_)
                SDL_SetWindowTitle(window_, title_.c_str());
        }

    private:
        // A box on the screen, known to the backend while it is open.
        class Shown final : public Box {
        public:
            Shown(Sdl& sdl, std::unique_ptr<OwnBox> box)
                : sdl_(sdl)
                , box_(std::move(box))
            {
                sdl_.boxes_.push_back(box_.get());
            }
            // The keyboard goes back to the box before it, or to the screen's window:
            // with no window manager it would go nowhere.
            ~Shown() override
            {
                std::erase(sdl_.boxes_, box_.get());
                if (!sdl_.boxes_.empty())
                    sdl_.boxes_.back()->raise();
                else if (sdl_.window_ && (SDL_GetWindowFlags(sdl_.window_) & SDL_WINDOW_SHOWN))
                    sdl_.raise();
            }
            bool answered() const override { return box_->answered(); }

        private:
            Sdl& sdl_;
            std::unique_ptr<OwnBox> box_;
        };

        void present_to_surface(const Surface& screen)
        {
            SDL_Surface* out = SDL_GetWindowSurface(window_);
            if (!out)
                return;
            auto* pixels = const_cast<uint32_t*>(screen.pixels.data());
            if (!frame_ || frame_->pixels != pixels) {
                if (frame_)
                    SDL_FreeSurface(frame_);
                frame_ = SDL_CreateRGBSurfaceWithFormatFrom(pixels, screen.width, screen.height, 32,
                    screen.width * 4, SDL_PIXELFORMAT_RGB888);
                if (!frame_)
                    return;
            }
            if (out->w == screen.width && out->h == screen.height) {
                SDL_BlitSurface(frame_, nullptr, out, nullptr);
            } else {
                SDL_Rect place = fitted(out->w, out->h);
                // The bars beside or above and below the frame.
                const SDL_Rect bars[] = { { 0, 0, out->w, place.y }, { 0, 0, place.x, out->h },
                    { place.x + place.w, 0, out->w - place.x - place.w, out->h },
                    { 0, place.y + place.h, out->w, out->h - place.y - place.h } };
                for (const SDL_Rect& bar : bars)
                    if (bar.w > 0 && bar.h > 0)
                        SDL_FillRect(out, &bar, 0);
                if (out->format->format != frame_->format->format
                    || SDL_SoftStretchLinear(frame_, nullptr, out, &place) != 0)
                    SDL_BlitScaled(frame_, nullptr, out, &place);
            }
            SDL_UpdateWindowSurface(window_);
        }

        // SDL's renderer with the streaming texture the frame goes through.
        bool make_renderer()
        {
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
            renderer_ = SDL_CreateRenderer(window_, -1, 0);
            if (!renderer_)
                renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
            if (renderer_) {
                SDL_RenderSetLogicalSize(renderer_, screen_width, screen_height);
                texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                    SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
            }
            if (texture_)
                return true;
            std::fprintf(stderr, "orvex: SDL renderer: %s\n", SDL_GetError());
            drop_renderer();
            return false;
        }

        void drop_renderer()
        {
            if (texture_)
                SDL_DestroyTexture(texture_);
            if (renderer_)
                SDL_DestroyRenderer(renderer_);
            texture_ = nullptr;
            renderer_ = nullptr;
        }

        // The renderer unless OpenGL runs on the processor; ORVEX_PRESENT=renderer or
        // ORVEX_PRESENT=surface chooses. False when neither works.
        bool choose_presenter()
        {
            std::string asked = variable("ORVEX_PRESENT");
            if (asked != "surface") {
                if (make_renderer() && (asked == "renderer" || !software_gl(renderer_)))
                    return true;
                drop_renderer();
            }
            // The driver's own framebuffer (X11: shared memory), not one over a renderer.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (SDL_GetWindowSurface(window_))
                return true;
            // A driver without a framebuffer of its own (KMS/DRM): the renderer after all.
            std::fprintf(
                stderr, "orvex: SDL window surface: %s; using the renderer\n", SDL_GetError());
            return make_renderer();
        }

        bool open()
        {
            // Full screen asks the window manager; sized and placed over the display as
            // well, it also covers the screen of an X server without one.
            SDL_Rect place { SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, screen_width,
                screen_height };
            Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
            if (!windowed_ && SDL_GetDisplayBounds(0, &place) == 0)
                flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP;
            window_ = SDL_CreateWindow(title_.c_str(), place.x, place.y, place.w, place.h, flags);
            if (!window_) {
                std::fprintf(stderr, "orvex: SDL window: %s\n", SDL_GetError());
                return false;
            }
            if (!choose_presenter()) {
                SDL_DestroyWindow(window_);
                window_ = nullptr;
                return false;
            }
            return true;
        }

        void handle(const SDL_Event& e)
        {
            for (OwnBox* box : boxes_)
                if (box->handle(e))
                    return;
            switch (e.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                bool down = e.type == SDL_KEYDOWN;
                if (UINT vk = virtual_key(e.key.keysym.scancode, e.key.keysym.sym))
                    post_input(down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk),
                        key_lparam(e.key.keysym.scancode, down, e.key.repeat != 0));
                break;
            }
            case SDL_QUIT:
                post_close();
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED
                    || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    if (last_)
                        present(*last_, true);
                break;
            default:
                break;
            }
        }

        Uint32 wake_event_ = 0;
        bool windowed_ = false;
        std::string title_;
        SDL_Window* window_ = nullptr;
        SDL_Renderer* renderer_ = nullptr;
        SDL_Texture* texture_ = nullptr;
        SDL_Surface* frame_ = nullptr; // the screen's pixels, for the window-surface path
        const Surface* last_ = nullptr;
        std::vector<OwnBox*> boxes_; // open, the newest last
    };

} // namespace

std::unique_ptr<Backend> make_sdl_backend()
{
    auto sdl = std::make_unique<Sdl>();
    if (!sdl->start())
        return nullptr;
    return sdl;
}

} // namespace orvex::core
