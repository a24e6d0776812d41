// Window classes and windows: their frames, client areas, visibility and focus.
#include <algorithm>
#include <cctype>

#include "core/recording.h"
#include "core/windows.h"

namespace orvex::core {

// Created on first use and never deleted, so it can still be used while other statics are being
// destroyed at exit.
State& state()
{
    static State* s = new State;
    return *s;
}

namespace {

    // Compares without regard to case. The loop stops at the shorter text's end, and the last
    // comparison is true only if both end there: "Edit" and "EDIT1" differ.
    bool same_text(const char* a, const char* b)
    {
        for (; *a && *b; ++a, ++b)
            if (std::tolower(static_cast<unsigned char>(*a))
                != std::tolower(static_cast<unsigned char>(*b)))
                return false;
        return *a == *b;
    }

    constexpr int frame_side = 4;
    constexpr int dialog_frame = 3;
    constexpr int caption_height = 19;

    // Frame widths around the client area; the first matching style decides the side. WS_CAPTION
    // consists of two bits, WS_BORDER and WS_DLGFRAME, so both must be set. A captioned window
    // without a thick frame gets sides of 3 and a top of 3 + 19 = 22.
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
        // A captioned 640 by 480 frame with sides of 3 leaves 634 by 455. Frames smaller than
        // their insets give 0, not a negative size.
        RECT in = insets(w->style);
        int cw = std::max<LONG>(0, w->rect.right - w->rect.left - in.left - in.right);
        int ch = std::max<LONG>(0, w->rect.bottom - w->rect.top - in.top - in.bottom);
        // An unchanged size keeps the pixels and asks for no repaint.
        if (cw == w->client.width && ch == w->client.height)
            return;
        Surface resized;
        if (acceptable_size(cw, ch)) {
            resized = Surface(cw, ch);
            // The old picture is kept at the top left until the window procedure paints the new
            // size. A size that is not acceptable leaves an empty surface instead.
            copy(resized, 0, 0, w->client, { 0, 0, w->client.width, w->client.height });
        }
        w->client = std::move(resized);
        w->invalid = w->erase = true;
        w->invalid_rect = { 0, 0, cw, ch };
    }
    void forget_window(Window* w)
    {
        State& s = state();
        // The window leaves the live list and its messages and timers leave the queues under one
        // lock, so another thread can't see one without the other. The object itself stays in
        // `all`.
        std::lock_guard guard(s.lock);
        w->alive = false;
        std::erase(s.windows, w);
        std::erase_if(s.posted, [w](const MSG& m) { return m.hwnd == w; });
        std::erase_if(s.input, [w](const MSG& m) { return m.hwnd == w; });
        std::erase_if(s.timers, [w](const Timer& t) { return t.window == w; });
        if (s.focus == w)
            s.focus = nullptr;
    }

} // namespace

// Adds up the offsets along the parents, since a child's rect counts from its parent's client
// area. A captioned parent at (100, 50) with sides of 3 has its origin at (103, 72); a frameless
// child at (10, 10) in it has (113, 82).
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

Window* window_of(HWND h)
{
    if (!h)
        return nullptr;
    State& s = state();
    std::lock_guard guard(s.lock);
    // Only compares addresses and doesn't look into h, so any value may be asked about. Window
    // objects are never freed, so an old handle can't come to mean a newer window.
    for (Window* w : s.windows)
        if (w == h)
            return w;
    return nullptr;
}

// Returns a copy, so callers can destroy windows or run window procedures while they loop over it,
// without holding the lock.
std::vector<Window*> windows()
{
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.windows;
}

void reset_windows()
{
    // Children go with their parents. The lock is taken only afterwards, because DestroyWindow
    // takes the same mutex, which can't be locked twice by one thread. Registered classes stay.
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

} // namespace orvex::core

using namespace orvex;
using namespace orvex::core;

HINSTANCE GetModuleHandleA(LPCSTR lpModuleName)
{
    // Its address serves as a unique handle that isn't null; any named module is reported as not
    // loaded.
    static char program;
    return lpModuleName ? nullptr : reinterpret_cast<HINSTANCE>(&program);
}

namespace {
// The system's icons and cursors only: the program carries no resources.
bool system_resource(HINSTANCE instance, LPCSTR name, uintptr_t last)
{
    // For a predefined resource the name pointer is the number itself. The ids start at 32512, and
    // `last` bounds the kind being loaded.
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    return !instance && IS_INTRESOURCE(name) && id >= 32512 && id <= last;
}
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName)
{
    static char system_icon;
    return system_resource(hInstance, lpIconName, 32518) ? reinterpret_cast<HICON>(&system_icon)
                                                         : nullptr;
}

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName)
{
    static char system_cursor;
    return system_resource(hInstance, lpCursorName, 32650)
        ? reinterpret_cast<HCURSOR>(&system_cursor)
        : nullptr;
}

ATOM RegisterClassA(const WNDCLASSA* lpWndClass)
{
    backend(); // chosen on the thread that owns the windows
    if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName
        || IS_INTRESOURCE(lpWndClass->lpszClassName))
        return 0;
    State& s = state();
    for (auto& c : s.classes)
        if (same_text(c->name.c_str(), lpWndClass->lpszClassName))
            return 0;
    auto cls = std::make_unique<WindowClass>();
    cls->name = lpWndClass->lpszClassName;
    // The structure is copied, then its name is pointed at the class's own string, as the caller's
    // text need not outlive the call. Classes are held by unique_ptr, so growing the vector moves
    // neither them nor the addresses windows keep.
    cls->wc = *lpWndClass;
    cls->wc.lpszClassName = cls->name.c_str();
    cls->wc.lpszMenuName = nullptr; // menus do not exist here
    s.classes.push_back(std::move(cls));
    // The first class gets 0xC001, so a success is never 0.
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
    // A parent handle that isn't live is refused even for a window without WS_CHILD, though such a
    // window doesn't keep the parent.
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
    // Visibility is kept in `visible`, which ShowWindow sets at the end, so the style is stored
    // without that bit.
    w->style = dwStyle & ~WS_VISIBLE;
    w->parent = (dwStyle & WS_CHILD) ? parent : nullptr;
    w->rect = { X, Y, X + std::max(nWidth, 0), Y + std::max(nHeight, 0) };
    fit_client(w);
    // Repeated here because fit_client returns early when the client size is already right, as
    // with a size of zero.
    w->invalid = w->erase = true;
    w->invalid_rect = { 0, 0, w->client.width, w->client.height };
    {
        // The window is listed before WM_CREATE, since its procedure may already call functions
        // that look the handle up. The lock ends with this block, so those calls can take it.
        std::lock_guard guard(s.lock);
        s.all.push_back(std::move(owned));
        s.windows.push_back(w);
    }
    // A result of -1 cancels the creation: the window is forgotten without a WM_DESTROY, and the
    // caller gets null.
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
    // Read first, because the state is gone from the list afterwards and only a window that was on
    // view calls for a new picture.
    bool was_shown = shown(w);
    // The parent hears WM_DESTROY while it and its children are still live; the children follow,
    // and the parent leaves the list last. A child its handler already destroyed is no longer
    // found and is passed over.
    w->cls->wc.lpfnWndProc(w, WM_DESTROY, 0, 0);
    for (Window* child : windows())
        if (child->parent == w)
            DestroyWindow(child);
    forget_window(w);
    if (was_shown)
        present();
    return TRUE;
}

BOOL IsWindow(HWND hWnd)
{
    return window_of(hWnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    Window* w = window_of(hWnd);
    if (!w)
        return FALSE;
    // The result is the earlier visibility, not success: showing a hidden window returns FALSE.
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
    // Calls the procedure directly, without the message queue, and only if something is invalid
    // and the window and its parents are visible.
    if (w->invalid && shown(w))
        w->cls->wc.lpfnWndProc(w, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase)
{
    std::vector<Window*> targets;
    // A null handle means every live window; a handle that isn't live fails.
    if (!hWnd) {
        targets = windows();
    } else if (Window* w = window_of(hWnd)) {
        targets.push_back(w);
    } else {
        return FALSE;
    }
    for (Window* w : targets) {
        RECT r = lpRect ? *lpRect : RECT { 0, 0, w->client.width, w->client.height };
        // Areas are merged into one bounding rectangle: (0, 0, 10, 10) and (20, 20, 30, 30) become
        // (0, 0, 30, 30). A request to erase stays in force when a later call doesn't ask for it.
        if (w->invalid) {
            w->invalid_rect = { std::min(w->invalid_rect.left, r.left),
                std::min(w->invalid_rect.top, r.top), std::max(w->invalid_rect.right, r.right),
                std::max(w->invalid_rect.bottom, r.bottom) };
        } else {
            w->invalid_rect = r;
        }
        w->invalid = true;
        w->erase = w->erase || bErase;
        record_if(&Records::invalidates, record::Invalidate { w, bErase != FALSE });
    }
    return TRUE;
}

HWND SetFocus(HWND hWnd)
{
    State& s = state();
    // Looked up before the lock below, which window_of takes as well. Null removes the focus; a
    // handle that isn't live leaves it alone.
    Window* w = window_of(hWnd);
    if (hWnd && !w)
        return nullptr;
    std::lock_guard guard(s.lock);
    HWND before = s.focus;
    s.focus = w;
    return before;
}

HWND GetFocus()
{
    return state().focus;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    Window* w = window_of(hWnd);
    if (!w)
        return FALSE;
    RECT& r = w->rect;
    // Moving keeps the size, and sizing works from the new left and top, so the move has to come
    // first.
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
        // Other values of hWndInsertAfter leave `topmost` as it was; the order among windows is
        // not changed here.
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
    // A top-level rect is already in screen coordinates; a child's is shifted by its parent's
    // client origin.
    if (w->parent) {
        POINT o = client_origin(w->parent);
        *lpRect
            = { lpRect->left + o.x, lpRect->top + o.y, lpRect->right + o.x, lpRect->bottom + o.y };
    }
    return TRUE;
}

// Returns the first match in creation order among top-level windows. A null class or title matches
// anything, and a class given as a number matches nothing.
HWND FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName)
{
    for (Window* w : windows()) {
        if (w->parent)
            continue;
        if (lpClassName
            && (IS_INTRESOURCE(lpClassName) || !same_text(w->cls->name.c_str(), lpClassName)))
            continue;
        if (lpWindowName && !same_text(w->title.c_str(), lpWindowName))
            continue;
        return w;
    }
    return nullptr;
}

// The frame sizes are the same constants insets() uses, so a program that computes its window size
// from them gets the client area it expects.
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
