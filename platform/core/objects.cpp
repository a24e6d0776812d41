// The registry of GDI objects and device contexts, the stock objects, and selecting,
// deleting and describing them.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "core/windows.h"

namespace orvex::core {

namespace {

    // DCs are kept in a set of their own because Kind has no value for them. The keys are bare
    // addresses: a handle is looked up here first and dereferenced only once it is found. One lock
    // covers both tables.
    struct Registry {
        std::mutex lock;
        std::unordered_map<const void*, Kind> objects;
        std::unordered_set<const void*> dcs;
    };

    Registry& registry()
    {
        // Made on first use and not deleted, so handles can still be looked up while other statics
        // are destroyed at exit.
        static Registry* r = new Registry;
        return *r;
    }

    // Each stock brush is made the first time it is asked for and kept in its slot, so the same
    // index gives the same handle again. An index outside the table gives null.
    Brush* stock_brush(int index)
    {
        static Brush* brushes[6] = {};
        static const COLORREF colors[5] = { RGB(255, 255, 255), RGB(192, 192, 192),
            RGB(128, 128, 128), RGB(64, 64, 64), RGB(0, 0, 0) };
        if (index < 0 || index > NULL_BRUSH)
            return nullptr;
        if (!brushes[index]) {
            auto* b = new Brush;
            b->stock = true;
            // The colour table has five entries for six brushes. The hollow one sits at the index
            // past its end, so it must not read the table.
            b->hollow = index == NULL_BRUSH;
            b->color = b->hollow ? 0 : colors[index];
            register_object(b, Kind::brush);
            brushes[index] = b;
        }
        return brushes[index];
    }

    // The 1 by 1 bitmap a memory DC starts with. SelectObject hands it back as the previous object
    // when a program selects its first own bitmap.
    Bitmap* stock_bitmap()
    {
        static Bitmap* b = [] {
            auto* made = new Bitmap;
            made->stock = true;
            made->surface = Surface(1, 1);
            register_object(made, Kind::bitmap);
            return made;
        }();
        return b;
    }

    Dc* new_dc(Dc::Target target, Window* window)
    {
        auto* dc = new Dc;
        dc->target = target;
        dc->window = window;
        // A memory DC has a bitmap from the start, which lets surface_of use it without a null
        // check. Window and screen DCs keep a null bitmap and draw elsewhere.
        if (target == Dc::Target::memory) {
            dc->bitmap = stock_bitmap();
        }
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.dcs.insert(dc);
        return dc;
    }

    // Gives back the selections first, so that DeleteObject no longer refuses a font, brush or
    // bitmap on account of this DC. The handle leaves the registry before the memory is freed, so
    // dc_of cannot return a dangling pointer for it.
    void delete_dc(Dc* dc)
    {
        if (dc->bitmap)
            --dc->bitmap->selections;
        if (dc->font)
            --dc->font->selections;
        if (dc->brush)
            --dc->brush->selections;
        {
            Registry& r = registry();
            std::lock_guard guard(r.lock);
            r.dcs.erase(dc);
        }
        delete dc;
    }

} // namespace

void register_object(HGDIOBJ h, Kind kind)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Assignment rather than insertion: an address that is already listed takes the new kind.
    r.objects[h] = kind;
}

// Must run before the object's memory is freed. Otherwise a new object could be registered at the
// same address and this call would erase that one.
void forget_object(HGDIOBJ h)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.objects.erase(h);
}

namespace {
    // Compares the address alone, so a handle that is stale or made up is not read through.
    bool is(HGDIOBJ h, Kind kind)
    {
        if (!h)
            return false;
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        auto it = r.objects.find(h);
        return it != r.objects.end() && it->second == kind;
    }
}

// Null for a handle that is null, unknown or of another kind. SelectObject, DeleteObject and
// GetObjectA rely on this to try one kind after another.
Bitmap* bitmap_of(HGDIOBJ h)
{
    return is(h, Kind::bitmap) ? static_cast<Bitmap*>(static_cast<HBITMAP>(h)) : nullptr;
}
Brush* brush_of(HGDIOBJ h)
{
    return is(h, Kind::brush) ? static_cast<Brush*>(static_cast<HBRUSH>(h)) : nullptr;
}
Font* font_of(HGDIOBJ h)
{
    return is(h, Kind::font) ? static_cast<Font*>(static_cast<HFONT>(h)) : nullptr;
}

Dc* dc_of(HDC h)
{
    if (!h)
        return nullptr;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.dcs.count(h) ? static_cast<Dc*>(h) : nullptr;
}

// Null means there is nothing to draw on: no DC, or a window that is no longer alive. A window DC
// draws into the window's own client surface, which reaches the screen only through present().
Surface* surface_of(Dc* dc)
{
    if (!dc)
        return nullptr;
    switch (dc->target) {
    case Dc::Target::memory:
        return &dc->bitmap->surface;
    case Dc::Target::window:
        return dc->window->alive ? &dc->window->client : nullptr;
    case Dc::Target::screen:
        return &screen();
    }
    return nullptr;
}

Surface* drawing_target(Dc* dc)
{
    Surface* s = surface_of(dc);
    // Marks the DC as drawn on, which ReleaseDC later reads to decide whether to present. Code
    // that only reads pixels should use surface_of instead.
    if (s)
        dc->drawn = true;
    return s;
}

} // namespace orvex::core

using namespace orvex;
using namespace orvex::core;

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    Window* w = window_of(hWnd);
    if (!w || !lpPaint)
        return nullptr;
    Dc* dc = new_dc(Dc::Target::window, w);
    std::memset(lpPaint, 0, sizeof *lpPaint);
    lpPaint->hdc = dc;
    // The background is filled before the flags are cleared below. A class without a live brush,
    // or with a hollow one, keeps its old pixels.
    if (w->erase) {
        if (Brush* b = brush_of(w->cls->wc.hbrBackground); b && !b->hollow)
            fill(w->client, { 0, 0, w->client.width, w->client.height }, xrgb(b->color));
    }
    // The invalid rectangle is cut to the client area: in a client of 100 by 80, (-10, 5, 300, 60)
    // becomes (0, 5, 100, 60). With nothing invalid it is empty.
    RECT r = w->invalid ? w->invalid_rect : RECT { 0, 0, 0, 0 };
    lpPaint->rcPaint = { std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0),
        std::min<LONG>(r.right, w->client.width), std::min<LONG>(r.bottom, w->client.height) };
    lpPaint->fErase = FALSE; // erased here
    w->invalid = w->erase = false;
    return dc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint)
{
    if (!lpPaint)
        return FALSE;
    // The DC is freed only if it is a live window DC of this very window. The screen is presented
    // either way.
    if (Dc* dc = dc_of(lpPaint->hdc); dc && dc->target == Dc::Target::window && dc->window == hWnd)
        delete_dc(dc);
    present();
    return TRUE;
}

HDC GetDC(HWND hWnd)
{
    if (!hWnd)
        return new_dc(Dc::Target::screen, nullptr);
    Window* w = window_of(hWnd);
    return w ? new_dc(Dc::Target::window, w) : nullptr;
}

int ReleaseDC(HWND, HDC hDC)
{
    Dc* dc = dc_of(hDC);
    if (!dc || dc->target == Dc::Target::memory)
        return 0;
    // Read before delete_dc frees the DC. A DC that was only used for measuring or reading causes
    // no present.
    bool shows = dc->target == Dc::Target::window && dc->drawn;
    delete_dc(dc);
    if (shows)
        present();
    return 1;
}

HDC CreateCompatibleDC(HDC hdc)
{
    // The given DC is only checked for being live; nothing is taken over from it.
    if (hdc && !dc_of(hdc))
        return nullptr;
    return new_dc(Dc::Target::memory, nullptr);
}

BOOL DeleteDC(HDC hdc)
{
    Dc* dc = dc_of(hdc);
    if (!dc)
        return FALSE;
    delete_dc(dc);
    return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    Dc* dc = dc_of(hdc);
    if (!dc)
        return nullptr;
    // A bitmap goes into memory DCs only, since the other targets have surfaces of their own.
    if (Bitmap* b = bitmap_of(h)) {
        if (dc->target != Dc::Target::memory)
            return nullptr;
        Bitmap* before = dc->bitmap;
        // Lowering the old count before raising the new one leaves the count unchanged when the
        // same bitmap is selected again.
        --before->selections;
        ++b->selections;
        dc->bitmap = b;
        return before;
    }
    if (Font* f = font_of(h)) {
        // A null font stands for the default one. That is what the caller gets back to restore
        // later, but it was not counted for this DC, so only a real selection is lowered. Brushes
        // work the same way with the white stock brush.
        Font* before = dc->font ? dc->font : default_font();
        if (dc->font)
            --dc->font->selections;
        ++f->selections;
        dc->font = f;
        return before;
    }
    if (Brush* b = brush_of(h)) {
        Brush* before = dc->brush ? dc->brush : stock_brush(WHITE_BRUSH);
        if (dc->brush)
            --dc->brush->selections;
        ++b->selections;
        dc->brush = b;
        return before;
    }
    return nullptr;
}

namespace {
// Stock objects stay; one still selected into a surface is refused.
template <typename Object, typename Free> BOOL delete_unless_used(Object* object, Free free)
{
    // Tested before the count, so deleting a stock object reports success even while it is
    // selected.
    if (object->stock)
        return TRUE;
    if (object->selections > 0)
        return FALSE;
    forget_object(object);
    free(object);
    return TRUE;
}
}

BOOL DeleteObject(HGDIOBJ ho)
{
    if (Bitmap* b = bitmap_of(ho))
        return delete_unless_used(b, [](Bitmap* x) { delete x; });
    if (Brush* b = brush_of(ho))
        return delete_unless_used(b, [](Brush* x) { delete x; });
    if (Font* f = font_of(ho))
        return delete_unless_used(f, close_font);
    return FALSE;
}

HGDIOBJ GetStockObject(int i)
{
    if (i >= WHITE_BRUSH && i <= NULL_BRUSH)
        return stock_brush(i);
    if (i == SYSTEM_FONT || i == DEFAULT_GUI_FONT)
        return default_font();
    return nullptr;
}

int GetObjectA(HGDIOBJ h, int c, LPVOID pv)
{
    // A null buffer asks for the size needed. Otherwise at most c bytes are copied, so a short
    // buffer gets a truncated structure, and a negative c copies nothing.
    auto give = [&](const void* data, int size) {
        if (!pv)
            return size;
        int n = std::clamp(c, 0, size);
        std::memcpy(pv, data, static_cast<size_t>(n));
        return n;
    };
    if (Bitmap* b = bitmap_of(h)) {
        // Rows are four bytes per pixel, so a bitmap 100 wide reports 400 bytes a row. The pixel
        // pointer stays null.
        BITMAP bm { 0, b->surface.width, b->surface.height, b->surface.width * 4, 1, 32, nullptr };
        return give(&bm, sizeof bm);
    }
    if (Font* f = font_of(h))
        return give(&f->logfont, sizeof f->logfont);
    return 0;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto* b = new Brush;
    // Keeps the three colour bytes and drops the top one.
    b->color = color & 0xFFFFFF;
    register_object(b, Kind::brush);
    return b;
}
