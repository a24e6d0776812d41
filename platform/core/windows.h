// Window classes and windows, and the state they share with the message queue. Only the
// thread that owns the windows changes them; the lock guards what PostMessageA and input
// from other threads touch: the queues and the list of live windows.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/messages.h"
#include "core/surface.h"
#include "win32.h"

namespace orvex::core {

struct WindowClass {
    std::string name;
    WNDCLASSA wc {};
};

struct Window : HWND__ {
    const WindowClass* cls = nullptr;
    std::string title;
    DWORD style = 0;
    Window* parent = nullptr;
    RECT rect {}; // frame rectangle, in the parent's client area or on the screen
    Surface client;
    bool visible = false;
    bool topmost = false;
    bool invalid = true;
    bool erase = true;
    RECT invalid_rect {};
    bool alive = true;
};

struct State {
    std::mutex lock;
    std::vector<std::unique_ptr<WindowClass>> classes;
    std::vector<Window*> windows; // live, in creation order
    std::vector<std::unique_ptr<Window>> all; // never freed, so that a stale handle stays harmless
    std::deque<MSG> posted;
    std::deque<MSG> input;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    UINT_PTR next_thread_timer = 1;
    Window* focus = nullptr;
    WPARAM swallowed_key = 0; // see swallow_key
    int cursor_count = 0;
    Surface screen { screen_width, screen_height };
};
State& state();

// A live window; null for a handle that is not one.
Window* window_of(HWND h);
std::vector<Window*> windows();
// Where the client area's top left corner is on the screen.
POINT client_origin(const Window* w);
// Visible, and so are its parents.
bool shown(const Window* w);

// For tests: back to no windows, no queued messages, no timers, no quit message.
void reset_windows();

} // namespace orvex::core
