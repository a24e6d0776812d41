// What tests see of the headless backend: the drawing recorded, the pixels of every
// surface and of the screen, injected input, and PNG files of any picture.
#pragma once

#include <chrono>

#include <string>
#include <vector>

#include "core/records.h"
#include "core/surface.h"
#include "win32.h"

namespace orvex::headless {

// Makes the headless backend the one in use; false when another one already runs.
bool activate();
// Destroys every window (WM_DESTROY is sent), empties the queues, drops the quit
// message and the timers, and forgets the records.
void reset();
void clear_records();

std::vector<record::Text> texts();
std::vector<record::Fill> fills();
std::vector<record::Blit> blits();
std::vector<record::MessageBox> message_boxes();
std::vector<record::Invalidate> invalidates();
std::vector<record::Mouse> mouse_events();
std::vector<DWORD> sleeps();
// Sleep returns at once when false (the sleeps are still recorded).
void set_real_sleep(bool real);
// With `modal`, a message box stays open, its modal loop running, until a key closes it
// (sent from another thread); otherwise it is answered at once.
void set_modal_boxes(bool modal);
// How long a box waits for a key before it closes itself (30 s unless set).
void set_box_timeout(std::chrono::milliseconds timeout);
// How many message boxes are open now. [any thread]
int boxes_open();
// Every timer is due now: its WM_TIMER comes once the queue is otherwise empty.
void make_timers_due();

// The picture a surface draws into (its bitmap, its window's client area or the screen);
// empty for a handle that is not a live surface.
Surface picture(HDC dc);
Surface picture(HBITMAP bitmap);
Surface client_picture(HWND window);
// The screen as last shown: every visible window at its place.
Surface screen();
uint32_t pixel(HDC dc, int x, int y); // 0x00RRGGBB
bool save_png(const Surface& picture, const std::string& path);

// Input as the keyboard gives it, to the window with the focus.
void key(UINT virtual_key, bool down = true, bool repeat = false);
// Dispatches every message waiting, paints and due timers included, as a message loop
// would, and returns once none is left.
void pump();
// Presses and releases each key in turn, a character standing for its virtual-key code
// ('0' to '9', upper-case letters, or a code such as "\x6B"), pumping after each.
void type(const std::string& keys);
void sdl_key(int sdl_scancode, int sdl_keycode, bool down = true, bool repeat = false);
// The window manager's close button.
void close();

bool cursor_visible();

struct WindowInfo {
    HWND window;
    std::string class_name;
    std::string title;
    DWORD style;
    RECT frame; // on the screen
    POINT client_origin; // on the screen
    int client_width, client_height;
    bool visible; // and its parents
    bool topmost;
    bool needs_paint;
};
std::vector<WindowInfo> windows();

struct FontInfo {
    std::string file; // the font file opened
    std::string family; // its family name
    int em_pixels;
    int cell_height;
    bool synthetic_bold;
};
// Empty file for a handle that is not a font.
FontInfo font_info(HFONT font);

} // namespace orvex::headless
