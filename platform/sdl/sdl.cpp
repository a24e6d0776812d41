// A real window: the screen shown full-screen and scaled to the display with its aspect
// kept (a plain window with ORVEX_WINDOWED=1), keys from SDL, message boxes by SDL.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/keys.h"
#include "core/messages.h"
#include "sdl/message_box.h"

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
                SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
                return true;
            else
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
            SDL_Event e;
            int got = timeout_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout_ms);
            if (got)
                handle(e);
        }

        void wake() override
        {
            SDL_Event e {};
            e.type = wake_event_;
            SDL_PushEvent(&e);
        }

        int message_box(
            HWND, const std::string& text, const std::string& caption, UINT type) override
        {
            std::fprintf(stderr, "orvex: message box \"%s\": %s\n", caption.c_str(), text.c_str());
            Uint32 flags
                = (type & MB_ICONERROR) ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
            if (SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), window_) == 0)
                return IDOK;
            if (own_message_box(text, caption, [this](const SDL_Event& e) { handle(e); }))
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
            SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
            renderer_ = SDL_CreateRenderer(window_, -1, 0);
            if (!renderer_)
                renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
            if (renderer_) {
                SDL_RenderSetLogicalSize(renderer_, screen_width, screen_height);
                texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                    SDL_TEXTUREACCESS_STREAMING, screen_width, screen_height);
            }
            if (!texture_) {
                std::fprintf(stderr, "orvex: SDL renderer: %s\n", SDL_GetError());
                if (renderer_)
                    SDL_DestroyRenderer(renderer_);
                SDL_DestroyWindow(window_);
                window_ = nullptr;
                renderer_ = nullptr;
                return false;
            }
            return true;
        }

        void handle(const SDL_Event& e)
        {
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
        const Surface* last_ = nullptr;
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
