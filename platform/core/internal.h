// The objects behind the handles of win32.h and the interface between the shared code and
// a backend. Backends differ only in how they show the screen and where input comes from.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/surface.h"
#include "win32.h"

struct _TTF_Font;

namespace orvex::core {

// The screen the jukebox draws for; the SDL backend scales it to the display.
constexpr int screen_width = 1024;
constexpr int screen_height = 768;

enum class Kind { bitmap, brush, font };

struct Bitmap : HBITMAP__ {
    Surface surface;
    bool stock = false;
    int selections = 0; // surfaces holding it
};

struct Brush : HBRUSH__ {
    COLORREF color = 0;
    bool hollow = false;
    bool stock = false;
    int selections = 0;
    // Faces added by AddFontResourceA when the font was last realised, and whether it
    // came from one of them: like GDI, a font made before its file was added takes the
    // file's face once it is there.
    size_t faces_seen = 0;
    bool from_added = false;
};

struct Font : HFONT__ {
    LOGFONTA logfont {};
    _TTF_Font* ttf = nullptr;
    std::string file;
    std::string family; // of the file opened
    int pixel_size = 0;
    bool synthetic_bold = false;
    bool stock = false;
    int selections = 0;
    // Faces added by AddFontResourceA when the font was last realised, and whether it
    // came from one of them: like GDI, a font made before its file was added takes the
    // file's face once it is there.
    size_t faces_seen = 0;
    bool from_added = false;
};

struct Window;

struct Dc : HDC__ {
    enum class Target { memory, window, screen } target = Target::memory;
    Window* window = nullptr;
    Bitmap* bitmap = nullptr;
    Font* font = nullptr;
    Brush* brush = nullptr;
    COLORREF text_color = RGB(0, 0, 0);
    COLORREF bk_color = RGB(255, 255, 255);
    int bk_mode = OPAQUE;
    int stretch_mode = BLACKONWHITE;
    bool drawn = false; // a window's surface is shown again only after drawing
};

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

struct Timer {
    Window* window;
    UINT_PTR id;
    UINT period_ms;
    TIMERPROC proc;
    std::chrono::steady_clock::time_point due;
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

// Input from a backend, delivered to the window with the keyboard focus.
void post_input(UINT message, WPARAM wParam, LPARAM lParam);
// The window manager asks to close the screen's window.
void post_close();
// Composes the screen from the visible windows and shows it.
void present();
Surface& screen();

// Drawing coordinates are kept within 27 bits, as Windows' own GDI keeps them, so that
// no sum of two of them overflows.
constexpr int64_t coordinate_limit = int64_t(1) << 27;
inline int coordinate(int64_t v)
{
    return static_cast<int>(std::clamp(v, -coordinate_limit, coordinate_limit));
}

// The live objects; a handle that is not one of them is refused.
Window* window_of(HWND h);
Dc* dc_of(HDC h);
Bitmap* bitmap_of(HGDIOBJ h);
Brush* brush_of(HGDIOBJ h);
Font* font_of(HGDIOBJ h);
Surface* surface_of(Dc* dc);
// The surface a drawing call changes.
Surface* drawing_target(Dc* dc);
void register_object(HGDIOBJ h, Kind kind);
void forget_object(HGDIOBJ h);
std::vector<Window*> windows();

// The font a surface draws with when none was selected.
Font* default_font();
void close_font(Font* font);
// What a text covers when drawn with a font: width and cell height.
bool text_extent(Font* font, const std::string& utf8, int* width, int* height);
std::string text_as_utf8(const char* bytes, int count);

// Records, kept only while the backend records.
constexpr size_t max_records = 1 << 16;
struct Records {
    std::mutex lock;
    std::vector<record::Text> texts;
    std::vector<record::Fill> fills;
    std::vector<record::Blit> blits;
    std::vector<record::MessageBox> message_boxes;
    std::vector<record::Invalidate> invalidates;
    std::vector<record::Mouse> mouse;
    std::vector<DWORD> sleeps;
};
Records& records();
template <typename T, typename Member> void record_if(Member member, T&& item)
{
    if (!backend().records())
        return;
    Records& r = records();
    std::lock_guard guard(r.lock);
    auto& list = r.*member;
    // A long run keeps the newer half rather than growing without end.
    if (list.size() >= max_records)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(max_records / 2));
    list.push_back(std::forward<T>(item));
}

// A path given to the platform in Windows or local form, as the local file to open.
std::string local_path(const char* path);

} // namespace orvex::core

namespace orvex::core {
// For tests: back to no windows, no queued messages, no timers, no quit message.
void reset_windows();
bool cursor_shown();
void make_timers_due();
POINT client_origin_of(const Window* w);
bool window_shown(const Window* w);
} // namespace orvex::core
