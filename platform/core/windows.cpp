// Window classes, windows, the message queue, timers and the small user32 calls. Only the
// thread that owns the windows changes them; the lock guards what PostMessageA and input
// from other threads touch: the queues and the list of live windows.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/internal.h"

namespace orvex::core {

namespace {

    struct State {
        std::mutex lock;
        std::vector<std::unique_ptr<WindowClass>> classes;
        std::vector<Window*> windows;  // live, in creation order
        std::vector<std::unique_ptr<Window>> all;  // never freed, so that a stale handle stays harmless
        std::deque<MSG> posted;
        std::deque<MSG> input;
        bool quit = false;
        int quit_code = 0;
        std::vector<Timer> timers;
        UINT_PTR next_thread_timer = 1;
        Window* focus = nullptr;
        int cursor_count = 0;
        Surface screen { screen_width, screen_height };
    };

    State& state()
    {
        static State* s = new State;
        return *s;
    }

    std::mutex backend_lock;
    Backend* current_backend = nullptr;

    bool same_text(const char* a, const char* b)
    {
        for (; *a && *b; ++a, ++b)
            if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
                return false;
        return *a == *b;
    }

    constexpr int frame_side = 4;
    constexpr int dialog_frame = 3;
    constexpr int caption_height = 19;

    RECT insets(DWORD style)
    {
        int side = 0;
        if (style & WS_THICKFRAME)
            side = frame_side;
        else if (style & WS_DLGFRAME)
            side = dialog_frame;
        else if (style & WS_BORDER)
            side = 1;
        int top = side + ((style & WS_CAPTION) == WS_CAPTION ? caption_height : 0);
        return { side, top, side, side };
    }

    // The client area's size for the window's frame rectangle.
    void fit_client(Window* w)
    {
        RECT in = insets(w->style);
        int cw = std::max<LONG>(0, w->rect.right - w->rect.left - in.left - in.right);
        int ch = std::max<LONG>(0, w->rect.bottom - w->rect.top - in.top - in.bottom);
        if (cw == w->client.width && ch == w->client.height)
            return;
        Surface resized;
        if (acceptable_size(cw, ch)) {
            resized = Surface(cw, ch);
            copy(resized, 0, 0, w->client, { 0, 0, w->client.width, w->client.height });
        }
        w->client = std::move(resized);
        w->invalid = w->erase = true;
        w->invalid_rect = { 0, 0, cw, ch };
    }

    POINT client_origin(const Window* w)
    {
        RECT in = insets(w->style);
        POINT p { w->rect.left + in.left, w->rect.top + in.top };
        if (w->parent) {
            POINT q = client_origin(w->parent);
            p.x += q.x;
            p.y += q.y;
        }
        return p;
    }

    bool shown(const Window* w)
    {
        for (; w; w = w->parent)
            if (!w->visible)
                return false;
        return true;
    }

    bool in_range(UINT message, UINT min, UINT max)
    {
        return (min == 0 && max == 0) || (message >= min && message <= max);
    }

    MSG make_message(HWND hwnd, UINT message, WPARAM w, LPARAM l)
    {
        return { hwnd, message, w, l, GetTickCount(), { 0, 0 } };
    }

    Window* input_target()
    {
        State& s = state();
        if (s.focus && s.focus->alive && shown(s.focus))
            return s.focus;
        for (Window* w : s.windows)
            if (!w->parent && w->visible)
                return w;
        return nullptr;
    }

    void compose(Surface& screen, const Window* w, const std::vector<Window*>& all)
    {
        POINT o = client_origin(w);
        copy(screen, o.x, o.y, w->client, { 0, 0, w->client.width, w->client.height });
        for (const Window* c : all)
            if (c->parent == w && c->visible)
                compose(screen, c, all);
    }

    void forget_window(Window* w)
    {
        State& s = state();
        std::lock_guard guard(s.lock);
        w->alive = false;
        std::erase(s.windows, w);
        std::erase_if(s.posted, [w](const MSG& m) { return m.hwnd == w; });
        std::erase_if(s.input, [w](const MSG& m) { return m.hwnd == w; });
        std::erase_if(s.timers, [w](const Timer& t) { return t.window == w; });
        if (s.focus == w)
            s.focus = nullptr;
    }

    // Finds the next message; with `wait`, blocks until there is one.
    bool next_message(MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait)
    {
        State& s = state();
        Backend& b = backend();
        auto matches = [&](const MSG& m) { return (!filter || m.hwnd == filter) && in_range(m.message, min, max); };
        auto take = [&](std::deque<MSG>& queue) {
            auto it = std::find_if(queue.begin(), queue.end(), matches);
            if (it == queue.end())
                return false;
            *out = *it;
            if (remove)
                queue.erase(it);
            return true;
        };
        for (;;) {
            {
                std::lock_guard guard(s.lock);
                if (take(s.posted))
                    return true;
                if (s.quit && in_range(WM_QUIT, min, max)) {
                    *out = make_message(nullptr, WM_QUIT, s.quit_code, 0);
                    if (remove)
                        s.quit = false;
                    return true;
                }
            }
            b.pump();
            {
                std::lock_guard guard(s.lock);
                if (take(s.input))
                    return true;
            }
            for (Window* w : s.windows) {
                if (w->invalid && shown(w) && (!filter || filter == w) && in_range(WM_PAINT, min, max)) {
                    *out = make_message(w, WM_PAINT, 0, 0);
                    return true;
                }
            }
            auto now = std::chrono::steady_clock::now();
            Timer* soonest = nullptr;
            for (Timer& t : s.timers)
                if ((!filter || filter == t.window) && (!soonest || t.due < soonest->due))
                    soonest = &t;
            if (soonest && soonest->due <= now && in_range(WM_TIMER, min, max)) {
                *out = make_message(soonest->window, WM_TIMER, static_cast<WPARAM>(soonest->id), 0);
                if (remove)
                    soonest->due = now + std::chrono::milliseconds(soonest->period_ms);
                return true;
            }
            if (!wait)
                return false;
            int timeout = -1;
            if (soonest) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest->due - now).count();
                timeout = static_cast<int>(std::clamp<int64_t>(left, 1, 1000000));
            }
            b.wait(timeout);
        }
    }

}  // namespace

void Backend::sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Backend& backend()
{
    std::lock_guard guard(backend_lock);
    if (!current_backend) {
        const char* choice = std::getenv("ORVEX_PLATFORM");
        std::unique_ptr<Backend> made;
        if (choice && std::strcmp(choice, "headless") == 0) {
            made = make_headless_backend();
        } else {
            if (choice && *choice && std::strcmp(choice, "sdl") != 0)
                std::fprintf(stderr, "orvex: unknown ORVEX_PLATFORM \"%s\", using sdl\n", choice);
            made = make_sdl_backend();
            if (!made) {
                std::fprintf(stderr, "orvex: no display could be opened; running without a window\n");
                made = make_headless_backend();
            }
        }
        current_backend = made.release();
    }
    return *current_backend;
}

bool use_headless()
{
    {
        std::lock_guard guard(backend_lock);
        if (!current_backend)
            current_backend = make_headless_backend().release();
    }
    return std::strcmp(backend().name(), "headless") == 0;
}

Window* window_of(HWND h)
{
    if (!h)
        return nullptr;
    State& s = state();
    std::lock_guard guard(s.lock);
    for (Window* w : s.windows)
        if (w == h)
            return w;
    return nullptr;
}

std::vector<Window*> windows()
{
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.windows;
}

void post_input(UINT message, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        Window* target = input_target();
        if (!target)
            return;
        s.input.push_back(make_message(target, message, wParam, lParam));
    }
    backend().wake();
}

void post_close()
{
    State& s = state();
    std::lock_guard guard(s.lock);
    for (Window* w : s.windows)
        if (!w->parent && w->visible) {
            s.posted.push_back(make_message(w, WM_CLOSE, 0, 0));
            return;
        }
}

Surface& screen() { return state().screen; }

void present()
{
    State& s = state();
    fill(s.screen, { 0, 0, s.screen.width, s.screen.height }, 0);
    bool any = false;
    for (bool topmost : { false, true })
        for (const Window* w : s.windows)
            if (!w->parent && w->visible && w->topmost == topmost) {
                compose(s.screen, w, s.windows);
                any = true;
            }
    backend().present(s.screen, any);
}

}  // namespace orvex::core

using namespace orvex;
using namespace orvex::core;

HINSTANCE GetModuleHandleA(LPCSTR lpModuleName)
{
    static char program;
    return lpModuleName ? nullptr : reinterpret_cast<HINSTANCE>(&program);
}

namespace {
    // The system's icons and cursors only: the program carries no resources.
    bool system_resource(HINSTANCE instance, LPCSTR name, uintptr_t last)
    {
        uintptr_t id = reinterpret_cast<uintptr_t>(name);
        return !instance && IS_INTRESOURCE(name) && id >= 32512 && id <= last;
    }
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName)
{
    static char system_icon;
    return system_resource(hInstance, lpIconName, 32518) ? reinterpret_cast<HICON>(&system_icon) : nullptr;
}

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName)
{
    static char system_cursor;
    return system_resource(hInstance, lpCursorName, 32650) ? reinterpret_cast<HCURSOR>(&system_cursor) : nullptr;
}

ATOM RegisterClassA(const WNDCLASSA* lpWndClass)
{
    backend();  // chosen on the thread that owns the windows
    if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName || IS_INTRESOURCE(lpWndClass->lpszClassName))
        return 0;
    State& s = state();
    for (auto& c : s.classes)
        if (same_text(c->name.c_str(), lpWndClass->lpszClassName))
            return 0;
    auto cls = std::make_unique<WindowClass>();
    cls->name = lpWndClass->lpszClassName;
    cls->wc = *lpWndClass;
    cls->wc.lpszClassName = cls->name.c_str();
    cls->wc.lpszMenuName = nullptr;  // menus do not exist here
    s.classes.push_back(std::move(cls));
    return static_cast<ATOM>(0xC000 + s.classes.size());
}

HWND CreateWindowExA(DWORD, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
    int nWidth, int nHeight, HWND hWndParent, HMENU, HINSTANCE, LPVOID)
{
    State& s = state();
    if (!lpClassName || IS_INTRESOURCE(lpClassName))
        return nullptr;
    const WindowClass* cls = nullptr;
    for (auto& c : s.classes)
        if (same_text(c->name.c_str(), lpClassName))
            cls = c.get();
    Window* parent = window_of(hWndParent);
    if (!cls || (hWndParent && !parent) || ((dwStyle & WS_CHILD) && !parent))
        return nullptr;
    if (X == CW_USEDEFAULT)
        X = Y = 0;
    if (nWidth == CW_USEDEFAULT) {
        nWidth = 640;
        nHeight = 480;
    }
    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->cls = cls;
    w->title = lpWindowName ? lpWindowName : "";
    w->style = dwStyle & ~WS_VISIBLE;
    w->parent = (dwStyle & WS_CHILD) ? parent : nullptr;
    w->rect = { X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0) };
    fit_client(w);
    w->invalid = w->erase = true;
    w->invalid_rect = { 0, 0, w->client.width, w->client.height };
    {
        std::lock_guard guard(s.lock);
        s.all.push_back(std::move(owned));
        s.windows.push_back(w);
    }
    if (cls->wc.lpfnWndProc(w, WM_CREATE, 0, 0) == -1) {
        forget_window(w);
        return nullptr;
    }
    if (dwStyle & WS_VISIBLE)
        ShowWindow(w, SW_SHOW);
    return w;
}

BOOL DestroyWindow(HWND hWnd)
{
    Window* w = window_of(hWnd);
    if (!w)
        return FALSE;
    bool was_shown = shown(w);
    w->cls->wc.lpfnWndProc(w, WM_DESTROY, 0, 0);
    for (Window* child : windows())
        if (child->parent == w)
            DestroyWindow(child);
    forget_window(w);
    if (was_shown)
        present();
    return TRUE;
}

BOOL IsWindow(HWND hWnd) { return window_of(hWnd) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hWnd)
{
    Window* w = window_of(hWnd);
    return w && shown(w) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    Window* w = window_of(hWnd);
    if (!w)
        return FALSE;
    bool before = w->visible;
    bool after = nCmdShow != SW_HIDE;
    if (before != after) {
        w->visible = after;
        if (after) {
            w->invalid = w->erase = true;
            w->invalid_rect = { 0, 0, w->client.width, w->client.height };
            if (!w->parent)
                backend().set_title(w->title);
        }
        present();
    }
    return before ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hWnd)
{
    Window* w = window_of(hWnd);
    if (!w)
        return FALSE;
    if (w->invalid && shown(w))
        w->cls->wc.lpfnWndProc(w, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase)
{
    std::vector<Window*> targets;
    if (!hWnd) {
        targets = windows();
    } else if (Window* w = window_of(hWnd)) {
        targets.push_back(w);
    } else {
        return FALSE;
    }
    for (Window* w : targets) {
        RECT r = lpRect ? *lpRect : RECT { 0, 0, w->client.width, w->client.height };
        if (w->invalid) {
            w->invalid_rect = { std::min(w->invalid_rect.left, r.left), std::min(w->invalid_rect.top, r.top),
                std::max(w->invalid_rect.right, r.right), std::max(w->invalid_rect.bottom, r.bottom) };
        } else {
            w->invalid_rect = r;
        }
        w->invalid = true;
        w->erase = w->erase || bErase;
        record_if(&Records::invalidates, record::Invalidate { w, bErase != FALSE });
    }
    return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT*)
{
    Window* w = window_of(hWnd);
    if (!w)
        return FALSE;
    w->invalid = w->erase = false;
    return TRUE;
}

HWND SetFocus(HWND hWnd)
{
    State& s = state();
    Window* w = window_of(hWnd);
    if (hWnd && !w)
        return nullptr;
    std::lock_guard guard(s.lock);
    HWND before = s.focus;
    s.focus = w;
    return before;
}

HWND GetFocus() { return state().focus; }

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    Window* w = window_of(hWnd);
    if (!w)
        return FALSE;
    RECT& r = w->rect;
    if (!(uFlags & SWP_NOMOVE)) {
        LONG width = r.right - r.left, height = r.bottom - r.top;
        r = { X, Y, X + width, Y + height };
    }
    if (!(uFlags & SWP_NOSIZE)) {
        r.right = r.left + std::max(cx, 0);
        r.bottom = r.top + std::max(cy, 0);
        fit_client(w);
    }
    if (!(uFlags & SWP_NOZORDER)) {
        if (hWndInsertAfter == HWND_TOPMOST)
            w->topmost = true;
        else if (hWndInsertAfter == HWND_NOTOPMOST)
            w->topmost = false;
        if (w->topmost && !w->parent)
            backend().raise();
    }
    if (uFlags & SWP_SHOWWINDOW)
        ShowWindow(w, SW_SHOW);
    if (uFlags & SWP_HIDEWINDOW)
        ShowWindow(w, SW_HIDE);
    present();
    return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    Window* w = window_of(hWnd);
    if (!w || !lpPoint)
        return FALSE;
    POINT o = client_origin(w);
    lpPoint->x += o.x;
    lpPoint->y += o.y;
    return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    Window* w = window_of(hWnd);
    if (!w || !lpRect)
        return FALSE;
    *lpRect = { 0, 0, w->client.width, w->client.height };
    return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    Window* w = window_of(hWnd);
    if (!w || !lpRect)
        return FALSE;
    *lpRect = w->rect;
    if (w->parent) {
        POINT o = client_origin(w->parent);
        *lpRect = { lpRect->left + o.x, lpRect->top + o.y, lpRect->right + o.x, lpRect->bottom + o.y };
    }
    return TRUE;
}

HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName)
{
    for (Window* w : windows()) {
        if (w->parent)
            continue;
        if (lpClassName && (IS_INTRESOURCE(lpClassName) || !same_text(w->cls->name.c_str(), lpClassName)))
            continue;
        if (lpWindowName && !same_text(w->title.c_str(), lpWindowName))
            continue;
        return w;
    }
    return nullptr;
}

int GetSystemMetrics(int nIndex)
{
    switch (nIndex) {
    case SM_CXSCREEN:
        return screen_width;
    case SM_CYSCREEN:
        return screen_height;
    case SM_CYCAPTION:
        return caption_height;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return dialog_frame;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return frame_side;
    default:
        return 0;
    }
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (!lpMsg)
        return FALSE;
    next_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (!lpMsg)
        return FALSE;
    return next_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false)
        ? TRUE
        : FALSE;
}

BOOL TranslateMessage(const MSG* lpMsg)
{
    // Character messages are not made: the jukebox reads virtual keys only.
    return lpMsg && (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_KEYUP) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* lpMsg)
{
    if (!lpMsg)
        return 0;
    Window* w = window_of(lpMsg->hwnd);
    if (lpMsg->message == WM_TIMER) {
        for (const Timer& t : state().timers)
            if (t.window == w && static_cast<WPARAM>(t.id) == lpMsg->wParam && t.proc) {
                TIMERPROC proc = t.proc;
                proc(w, WM_TIMER, t.id, lpMsg->time);
                return 0;
            }
    }
    if (!w)
        return 0;
    return w->cls->wc.lpfnWndProc(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    Window* w = window_of(hWnd);
    return w ? w->cls->wc.lpfnWndProc(w, Msg, wParam, lParam) : 0;
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (hWnd && std::find(s.windows.begin(), s.windows.end(), hWnd) == s.windows.end())
            return FALSE;
        s.posted.push_back(make_message(hWnd, Msg, wParam, lParam));
    }
    backend().wake();
    return TRUE;
}

void PostQuitMessage(int nExitCode)
{
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        s.quit = true;
        s.quit_code = nExitCode;
    }
    backend().wake();
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM, LPARAM)
{
    switch (Msg) {
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        if (BeginPaint(hWnd, &ps))
            EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    State& s = state();
    Window* w = window_of(hWnd);
    if (hWnd && !w)
        return 0;
    if (!w)
        nIDEvent = s.next_thread_timer++;
    uElapse = std::clamp<UINT>(uElapse, 10, 0x7FFFFFFF);
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(uElapse);
    for (Timer& t : s.timers)
        if (t.window == w && t.id == nIDEvent) {
            t = { w, nIDEvent, uElapse, lpTimerFunc, due };
            return nIDEvent ? nIDEvent : 1;
        }
    std::lock_guard guard(s.lock);
    s.timers.push_back({ w, nIDEvent, uElapse, lpTimerFunc, due });
    return nIDEvent ? nIDEvent : 1;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    State& s = state();
    Window* w = window_of(hWnd);
    std::lock_guard guard(s.lock);
    auto removed = std::erase_if(s.timers, [&](const Timer& t) { return t.window == w && t.id == uIDEvent; });
    return removed ? TRUE : FALSE;
}

void Sleep(DWORD dwMilliseconds)
{
    record_if(&Records::sleeps, DWORD(dwMilliseconds));
    backend().sleep(dwMilliseconds);
}

DWORD GetTickCount()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void mouse_event(DWORD dwFlags, DWORD dx, DWORD dy, DWORD, ULONG_PTR)
{
    record_if(&Records::mouse, record::Mouse { dwFlags, dx, dy });
    if (dwFlags & (MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP))
        for (Window* w : windows())
            if (!w->parent && w->visible && w->topmost) {
                backend().raise();
                break;
            }
}

int ShowCursor(BOOL bShow)
{
    State& s = state();
    s.cursor_count += bShow ? 1 : -1;
    backend().set_cursor_visible(s.cursor_count >= 0);
    return s.cursor_count;
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    std::string text = lpText ? lpText : "";
    std::string caption = lpCaption ? lpCaption : "Error";
    record_if(&Records::message_boxes, record::MessageBox { hWnd, text, caption, uType });
    return backend().message_box(hWnd, text_as_utf8(text.data(), static_cast<int>(text.size())),
        text_as_utf8(caption.data(), static_cast<int>(caption.size())), uType);
}

namespace orvex::core {

void reset_windows()
{
    for (Window* w : windows())
        if (!w->parent)
            DestroyWindow(w);
    State& s = state();
    std::lock_guard guard(s.lock);
    s.posted.clear();
    s.input.clear();
    s.timers.clear();
    s.quit = false;
    s.focus = nullptr;
    s.cursor_count = 0;
}

bool cursor_shown() { return state().cursor_count >= 0; }
POINT client_origin_of(const Window* w) { return client_origin(w); }
bool window_shown(const Window* w) { return shown(w); }

}  // namespace orvex::core

namespace orvex::core {

Records& records()
{
    static Records* r = new Records;
    return *r;
}

}  // namespace orvex::core
