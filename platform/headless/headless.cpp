// No display: the screen stays in memory, input comes from the test, message boxes are
// answered at once (or, when a test asks, stay open until a key closes them), and the
// drawing is recorded.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "core/keys.h"
#include "core/recording.h"
#include "core/text.h"
#include "core/windows.h"
#include "headless/inspect.h"

namespace orvex::core {

namespace {

    // These switches are set through orvex::headless below while the backend may read them on
    // another thread, hence atomic.
    std::atomic<bool> real_sleep { true };
    std::atomic<bool> modal_boxes { false };
    std::atomic<int> boxes_open { 0 };

    // Nothing to show: the modal loop runs until a key closes the box.
    class OpenBox final : public Box {
    public:
        // The count follows the object's lifetime, so a box stops counting as open however its
        // owner lets go of it.
        OpenBox() { ++boxes_open; }
        ~OpenBox() override { --boxes_open; }
        bool answered() const override { return false; }
    };

    // Only woken_ is shared between waiting and waking threads, and it is read and written under
    // lock_ alone.
    class Headless final : public Backend {
    public:
        explicit Headless(bool recording)
            : recording_(recording)
        {
            // Read once here; changing the variable later has no effect on this backend.
            if (const char* file = std::getenv("ORVEX_HEADLESS_SCREEN"))
                screen_file_ = file;
        }
        const char* name() const override { return "headless"; }
        // ORVEX_HEADLESS_SCREEN names a PNG file that always holds the screen last shown,
        // for looking at a program run without a display.
        void present(const Surface& screen, bool) override
        {
            if (!screen_file_.empty())
                save_png(screen, screen_file_);
        }
        void pump() override { }
        void wait(int timeout_ms) override
        {
            // A wake() that came before this call still counts, because the predicate sees woken_
            // already set and returns at once. Clearing the flag afterwards folds several wakes
            // into one: three calls to wake() before a wait end that wait only, and the next one
            // blocks again.
            std::unique_lock guard(lock_);
            auto woken = [this] { return woken_; };
            // A negative timeout waits without limit; zero only looks at the flag.
            if (timeout_ms < 0)
                cv_.wait(guard, woken);
            else
                cv_.wait_for(guard, std::chrono::milliseconds(timeout_ms), woken);
            woken_ = false;
        }
        void wake() override
        {
            {
                // Setting the flag under the lock keeps a wake from falling between the waiter's
                // test of woken_ and its going to sleep, where the notification would be lost.
                std::lock_guard guard(lock_);
                woken_ = true;
            }
            cv_.notify_all();
        }
        std::unique_ptr<Box> open_box(HWND, const std::string&, const std::string&, UINT) override
        {
            // With modal_boxes off there is no box object at all, so boxes_open stays unchanged.
            return modal_boxes ? std::make_unique<OpenBox>() : nullptr;
        }
        int message_box(HWND, const std::string&, const std::string&, UINT) override
        {
            return IDOK;
        }
        void sleep(DWORD ms) override
        {
            if (real_sleep)
                Backend::sleep(ms);
        }
        bool records() const override { return recording_; }

    private:
        const bool recording_;
        std::string screen_file_;
        std::mutex lock_;
        std::condition_variable cv_;
        bool woken_ = false;
    };

} // namespace

std::unique_ptr<Backend> make_headless_backend(bool recording)
{
    return std::make_unique<Headless>(recording);
}

} // namespace orvex::core

namespace orvex::headless {

using namespace orvex::core;

namespace {
    // The member pointer picks the list, and the copy is made while the lock is held, so a caller
    // can walk its result while other threads go on recording.
    template <typename T> std::vector<T> copy_of(std::vector<T> Records::*member)
    {
        Records& r = records();
        std::lock_guard guard(r.lock);
        return r.*member;
    }
}

bool activate()
{
    return use_headless();
}

// One lock spans all the lists, so copy_of never runs between two of the clears.
void clear_records()
{
    Records& r = records();
    std::lock_guard guard(r.lock);
    r.texts.clear();
    r.fills.clear();
    r.blits.clear();
    r.message_boxes.clear();
    r.invalidates.clear();
    r.mouse.clear();
    r.sleeps.clear();
}

// The windows go first: their WM_DESTROY handlers may still draw or invalidate, and clearing
// afterwards drops what that recorded.
void reset()
{
    reset_windows();
    clear_records();
}

std::vector<record::Text> texts()
{
    return copy_of(&Records::texts);
}
std::vector<record::Fill> fills()
{
    return copy_of(&Records::fills);
}
std::vector<record::Blit> blits()
{
    return copy_of(&Records::blits);
}
std::vector<record::MessageBox> message_boxes()
{
    return copy_of(&Records::message_boxes);
}
std::vector<record::Invalidate> invalidates()
{
    return copy_of(&Records::invalidates);
}
std::vector<record::Mouse> mouse_events()
{
    return copy_of(&Records::mouse);
}
std::vector<DWORD> sleeps()
{
    return copy_of(&Records::sleeps);
}
void set_real_sleep(bool real)
{
    real_sleep = real;
}

void set_modal_boxes(bool modal)
{
    modal_boxes = modal;
}

void set_box_timeout(std::chrono::milliseconds timeout)
{
    core::box_timeout = timeout;
}

int boxes_open()
{
    return core::boxes_open;
}

// The core:: prefix is needed, since the bare name would call this function again.
void make_timers_due()
{
    core::make_timers_due();
}

// Returns a copy of the pixels, so later drawing does not change a picture already taken.
Surface picture(HDC dc)
{
    Surface* s = surface_of(dc_of(dc));
    return s ? *s : Surface();
}

Surface picture(HBITMAP bitmap)
{
    Bitmap* b = bitmap_of(bitmap);
    return b ? b->surface : Surface();
}

Surface client_picture(HWND window)
{
    Window* w = window_of(window);
    return w ? w->client : Surface();
}

Surface screen()
{
    return core::screen();
}

// Gives 0 for a point outside the surface or a handle without one, which looks the same as a black
// pixel.
uint32_t pixel(HDC dc, int x, int y)
{
    Surface* s = surface_of(dc_of(dc));
    return s && s->contains(x, y) ? s->at(x, y) : 0;
}

bool save_png(const Surface& picture, const std::string& path)
{
    return orvex::save_png(picture, path);
}

// Only posts the message; nothing reacts until pump() or another message loop dispatches it. The
// scan code passed on is 0.
void key(UINT virtual_key, bool down, bool repeat)
{
    post_input(down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(virtual_key),
        key_lparam(0, down, repeat));
}

// A key without a virtual-key code (0) is dropped and posts nothing.
void sdl_key(int sdl_scancode, int sdl_keycode, bool down, bool repeat)
{
    if (UINT vk = virtual_key(sdl_scancode, sdl_keycode))
        post_input(down ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk),
            key_lparam(sdl_scancode, down, repeat));
}

// Messages that handlers post while this runs are dispatched too, so a handler that posts a new
// message each time would keep the loop from ending.
void pump()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void type(const std::string& keys)
{
    for (char c : keys) {
        // Where char is signed, a byte from 0x80 up is negative and would widen to a huge UINT;
        // the cast keeps "\xBB" at 187.
        UINT vk = static_cast<unsigned char>(c);
        key(vk);
        key(vk, false);
        // Pumping here lets the program finish its reaction to one key, such as a change of focus,
        // before the next is posted.
        pump();
    }
}

// The wake comes after the post, so a thread blocked in wait() finds the request when it looks
// again.
void close()
{
    post_close();
    backend().wake();
}

bool cursor_visible()
{
    return cursor_shown();
}

std::vector<WindowInfo> windows()
{
    std::vector<WindowInfo> out;
    // Each entry copies the window's state at this moment; only the handle still refers to the
    // live window.
    for (Window* w : core::windows()) {
        RECT frame {};
        GetWindowRect(w, &frame);
        out.push_back({ w, w->cls->name, w->title, w->style, frame, client_origin(w),
            w->client.width, w->client.height, shown(w), w->topmost, w->invalid });
    }
    return out;
}

FontInfo font_info(HFONT font)
{
    Font* f = font_of(font);
    if (!f)
        return {};
    int width = 0, height = 0;
    // An empty string is enough, as only the height is used and the width is dropped.
    text_extent(f, "", &width, &height);
    return { f->file, f->family, f->pixel_size, height, f->synthetic_bold };
}

} // namespace orvex::headless
