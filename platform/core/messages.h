// The message queue and the timers.
#pragma once

#include <chrono>
#include <functional>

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
// One round of a modal loop: hands each input message to `input` until it answers true
// (what came after stays queued), then dispatches one other waiting message (posted, paint
// or due timer) or waits a while for one. True when the loop must end: `input` said so, or
// the quit message waits, which stays for the loop outside.
bool modal_round(const std::function<bool(const MSG&)>& input);
// The key that closed a modal box goes no further: its repeats and its release are
// dropped, until it is pressed again.
void swallow_key(WPARAM virtual_key);
// Every shown window is painted again (after a box that covered them).
void invalidate_all();
// A message box closes itself after this long without an answer (30 s; tests set less).
extern std::chrono::milliseconds box_timeout;
// For tests: every timer is due now.
void make_timers_due();

} // namespace orvex::core
