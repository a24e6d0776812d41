// A real window: the screen shown full-screen and scaled to the display with its aspect
// kept (a plain window with ORVEX_WINDOWED=1), keys from SDL, message boxes by SDL. A
// GPU presents through SDL's renderer; where OpenGL is only Mesa's software rasteriser,
// the frame goes to the window's own surface instead (on the console: a KMS dumb buffer),
// copied as it is when the display has its size and scaled only when it differs. Which
// it is, a short-lived child finds out, so that OpenGL is never loaded where it is not
// used.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <glob.h>
#include <memory>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/keys.h"
#include "core/messages.h"
#include "files/home_folder.h"
#include "sdl/dumb_buffer.h"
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
    bool open_video(bool quiet = false)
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
        if (quiet)
            return false;
        std::fprintf(stderr,
            "orvex: no video output could be opened. Tried:%s\n"
            "Run it on an X server or a Wayland compositor, or on the console (KMS/DRM), or set "
            "ORVEX_PLATFORM=headless to run without a screen.\n",
            tried.c_str());
        return false;
    }

    // GL_RENDERER of the current OpenGL context, "" without one.
    std::string gl_renderer_name()
    {
        using GetString = const unsigned char* (*)(unsigned);
        auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* name = get_string ? get_string(0x1F01 /* GL_RENDERER */) : nullptr;
        return name ? reinterpret_cast<const char*>(name) : "";
    }

    bool software_renderer_name(const std::string& name)
    {
        for (const char* software : { "llvmpipe", "softpipe", "swrast", "Software Rasterizer" })
            if (name.find(software) != std::string::npos)
                return true;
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
        return software_renderer_name(gl_renderer_name());
    }

    // Mesa's shader cache maps its index file: on a full disk the first write to it ends
    // the process with SIGBUS. Off where its folder has too little room left.
    void keep_shader_cache_off_full_disk()
    {
        static bool checked = false;
        if (checked)
            return;
        checked = true;
        std::string folder = variable("XDG_CACHE_HOME");
        if (folder.empty())
            folder = orvex::core::home_folder() + "/.cache";
        struct statvfs room { };
        if (statvfs(folder.c_str(), &room) != 0)
            return;
        if (uint64_t(room.f_bavail) * room.f_frsize >= 32u << 20
            || !variable("MESA_SHADER_CACHE_DISABLE").empty())
            return;
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        setenv("MESA_GLSL_CACHE_DISABLE", "true", 0);
        std::fprintf(stderr, "orvex: under 32 MB free in %s: OpenGL's shader cache is off\n",
            folder.c_str());
    }

    // Asks a child whether OpenGL would run on a GPU: it opens the same video output,
    // makes an OpenGL context and reads its renderer's name, and says 'g' (a GPU) or 's'
    // (the processor or no OpenGL at all) through a pipe. Its Mesa, llvmpipe's 44 MB
    // among it, goes with it. Started before the video output opens, while the process
    // has one thread.
    class GpuProbe {
    public:
        void start()
        {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0)
                return;
            // The asker runs in a grandchild, reaped at once: its end, signalled to this
            // process while Xlib opens its display, made that fail now and then.
            pid_t child = fork();
            if (child == 0) {
                pid_t asker = fork();
                if (asker == 0)
                    ask(ends[1]);
                ssize_t sent = asker > 0 ? write(ends[1], &asker, sizeof asker) : 0;
                _exit(sent == sizeof asker ? 0 : 1);
            }
            close(ends[1]);
            if (child > 0 && waitpid(child, nullptr, 0) == child
                && read(ends[0], &asker_, sizeof asker_) == sizeof asker_)
                answer_ = ends[0];
            else
                close(ends[0]);
        }

        bool started() const { return answer_ >= 0 || answered_; }

        // True for a GPU; false when the child said otherwise, failed or took too long.
        bool gpu()
        {
            if (answered_ || answer_ < 0)
                return gpu_;
            char answer = 's';
            pollfd wait { answer_, POLLIN, 0 };
            // Software OpenGL under emulation takes its time; a GPU answers at once.
            if (poll(&wait, 1, 15000) <= 0 || read(answer_, &answer, 1) != 1)
                kill(asker_, SIGKILL);
            close(answer_);
            answer_ = -1;
            answered_ = true;
            gpu_ = answer == 'g';
            return gpu_;
        }

    private:
        [[noreturn]] static void ask(int answer_end)
        {
            // Mesa's complaints about a card it has no driver for are its own.
            if (FILE* quiet = std::freopen("/dev/null", "w", stderr); !quiet)
                _exit(1);
            char answer = 's';
            // No session bus started for a window nobody sees.
            if (variable("DBUS_SESSION_BUS_ADDRESS").empty())
                setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
            // X11 comes first where DISPLAY is set: a server without DRI (Xvfb) is
            // answered without loading OpenGL.
            bool x11 = !variable("DISPLAY").empty() && variable("SDL_VIDEODRIVER").empty();
            if ((!x11 || x_server_offers_gpu()) && open_video(true)) {
                // A context alone: the renderer's shaders would cost the time saved.
                SDL_Window* window
                    = SDL_CreateWindow("", 0, 0, 64, 64, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
                SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
                std::string name = context ? gl_renderer_name() : "";
                if (!name.empty() && !software_renderer_name(name))
                    answer = 'g';
                if (context)
                    SDL_GL_DeleteContext(context);
                if (window)
                    SDL_DestroyWindow(window);
                SDL_Quit(); // gives the console's keyboard back as it was
            }
            ssize_t written = write(answer_end, &answer, 1);
            _exit(written == 1 ? 0 : 1);
        }

        bool answered_ = false, gpu_ = false;
        pid_t asker_ = 0;
        int answer_ = -1;
    };

    // The threads of this process: a child forked from more than one might inherit a
    // lock held by another.
    int threads()
    {
        std::error_code error;
        int count = 0;
        for ([[maybe_unused]] const auto& entry :
            std::filesystem::directory_iterator("/proc/self/task", error))
            ++count;
        return count;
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

    // The console of a display with no render node (bochs-drm, simpledrm, virtio-gpu
    // without 3D, ...) has no OpenGL but the processor's: no accelerated driver is there.
    bool console_without_gpu()
    {
        if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
            return false;
        glob_t found {};
        const bool render_node
            = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
        globfree(&found);
        return !render_node;
    }

    class Sdl final : public Backend {
    public:
        bool start()
        {
            SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
            // The child asking about OpenGL may hold the console's display for a moment;
            // the display is taken when the first frame is shown.
            SDL_SetHint(SDL_HINT_KMSDRM_REQUIRE_DRM_MASTER, "0");
            // A message box in front must not send the jukebox away.
            SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
            keep_shader_cache_off_full_disk();
            asked_ = variable("ORVEX_PRESENT");
            // Asked before the video output opens, its answer there by the first frame.
            if (asked_ != "renderer" && asked_ != "surface" && console_without_gpu())
                asked_ = "surface"; // known at once: no child need ask OpenGL
            if (asked_ != "renderer" && asked_ != "surface" && threads() == 1)
                probe_.start();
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
            if (!window_ && !dumb_) {
                // Never an invisible window: without one the program cannot go on.
                if (!open()) {
                    std::fflush(nullptr);
                    std::_Exit(1);
                }
            }
            if (dumb_) {
                draw(screen, dumb_->surface());
                dumb_->show();
                return;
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
            // No window can stand over the dumb buffer: the journal has the text.
            if (dumb_)
                return nullptr;
            std::unique_ptr<OwnBox> box = OwnBox::open(text, caption);
            if (!box)
                return nullptr;
            return std::make_unique<Shown>(*this, std::move(box));
        }

        // Only when our own box cannot be made: SDL's, which blocks everything else.
        int message_box(
            HWND, const std::string& text, const std::string& caption, UINT type) override
        {
            if (dumb_)
                return IDOK;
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
            draw(screen, out);
            SDL_UpdateWindowSurface(window_);
        }

        // The frame into a surface of the display's size.
        void draw(const Surface& screen, SDL_Surface* out)
        {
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
            std::string asked = asked_;
            bool probed = probe_.started();
            if (probed && !probe_.gpu())
                asked = "surface";
            if (asked != "surface") {
                if (make_renderer() && (asked == "renderer" || probed || !software_gl(renderer_))) {
                    say_presenting("SDL's renderer");
                    return true;
                }
                drop_renderer();
            }
            // The driver's own framebuffer (X11: shared memory), not one over a renderer.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            if (SDL_GetWindowSurface(window_)) {
                say_presenting("the window's surface");
                return true;
            }
            // A driver without a framebuffer of its own (KMS/DRM): the renderer after all.
            std::fprintf(
                stderr, "orvex: SDL window surface: %s; using the renderer\n", SDL_GetError());
            if (!make_renderer())
                return false;
            say_presenting("SDL's renderer");
            return true;
        }

        void say_presenting(const char* how)
        {
            SDL_RendererInfo info {};
            std::string which = renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0
                ? std::string(" (") + info.name + ")"
                : "";
            std::fprintf(stderr, "orvex: presenting through %s%s on %s\n", how, which.c_str(),
                SDL_GetCurrentVideoDriver());
        }

        // The console without an accelerated driver: SDL's KMS/DRM window would show
        // nothing, so no window is made; SDL still reads the keyboard.
        bool open_console()
        {
            std::string asked = asked_;
            if (probe_.started() && !probe_.gpu())
                asked = "surface";
            if (asked != "surface")
                return false;
            std::string why;
            dumb_ = DumbBuffer::open(why);
            if (!dumb_) {
                std::fprintf(
                    stderr, "orvex: KMS dumb buffer: %s; trying SDL's window\n", why.c_str());
                return false;
            }
            std::fprintf(stderr, "orvex: presenting through a KMS dumb buffer on %s\n",
                dumb_->description().c_str());
            return true;
        }

        bool open()
        {
            if (SDL_strcasecmp(SDL_GetCurrentVideoDriver(), "kmsdrm") == 0 && open_console())
                return true;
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

        std::string asked_; // ORVEX_PRESENT
        GpuProbe probe_;
        std::unique_ptr<DumbBuffer> dumb_;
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
