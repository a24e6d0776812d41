// The message queue and the timers.
#pragma once

#include <chrono>

#include "win32.h"

namespace orvex::core {

struct Window;

struct Timer {
    Window* window;
    UINT_PTR id;
    UINT period_ms;
    TIMERPROC proc;
    std::chrono::steady_clock::time_point due;
};

MSG make_message(HWND hwnd, UINT message, WPARAM w, LPARAM l);
// Input from a backend, delivered to the window with the keyboard focus.
void post_input(UINT message, WPARAM wParam, LPARAM lParam);
// The window manager asks to close the screen's window.
void post_close();
// For tests: every timer is due now.
void make_timers_due();

} // namespace orvex::core
