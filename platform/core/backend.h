// The interface between the shared code and a backend, and the screen it shows. Backends
// differ only in how they show the screen and where input comes from.
#pragma once

#include <memory>
#include <string>

#include "core/surface.h"
#include "win32.h"

namespace orvex::core {

// The screen the jukebox draws for; the SDL backend scales it to the display.
constexpr int screen_width = 1024;
constexpr int screen_height = 768;

// A message box on the screen while MessageBoxA's modal loop runs; closed when destroyed.
class Box {
public:
    virtual ~Box() = default;
    // Answered by the box's own means (a click on OK, its close button).
    virtual bool answered() const = 0;
};

// A backend shows the screen and turns its events into input messages.
class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;
    // Shows the composed screen; called after every finished paint.
    virtual void present(const Surface& screen, bool any_window_shown) = 0;
    // Moves the events that are waiting into the input queue; never blocks.
    virtual void pump() = 0;
    // Waits until an event or wake() arrives or the time is up (negative: no limit).
    virtual void wait(int timeout_ms) = 0;
    // [any thread] Ends a wait.
    virtual void wake() = 0;
    // Shows a box for MessageBoxA's modal loop, which closes it on a key; null when the
    // backend answers with message_box instead.
    virtual std::unique_ptr<Box> open_box(HWND, const std::string&, const std::string&, UINT)
    {
        return nullptr;
    }
    // A box answered at once, or shown and answered without the modal loop.
    virtual int message_box(
        HWND owner, const std::string& text, const std::string& caption, UINT type)
        = 0;
    virtual void set_cursor_visible(bool) { }
    virtual void raise() { }
    virtual void set_title(const std::string&) { }
    virtual void sleep(DWORD ms);
    virtual bool records() const { return false; }
};

std::unique_ptr<Backend> make_sdl_backend(); // null when no display can be opened
// Without `recording`, for running on when no display can be opened.
std::unique_ptr<Backend> make_headless_backend(bool recording = true);

// The one backend of the process, chosen by ORVEX_PLATFORM at the first call.
Backend& backend();
// Makes the headless backend the one in use unless another one was already chosen.
bool use_headless();

// Composes the screen from the visible windows and shows it.
void present();
Surface& screen();
// For tests: whether ShowCursor's count leaves the cursor shown.
bool cursor_shown();

} // namespace orvex::core
