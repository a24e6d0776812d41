// Drawing surfaces, bitmaps, brushes and the copies between them.
#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/internal.h"

namespace orvex::core {

namespace {

    struct Registry {
        std::mutex lock;
        std::unordered_map<const void*, Kind> objects;
        std::unordered_set<const void*> dcs;
    };

    Registry& registry()
    {
        static Registry* r = new Registry;
        return *r;
    }

    Brush* stock_brush(int index)
    {
        static Brush* brushes[6] = {};
        static const COLORREF colors[5]
            = { RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64), RGB(0, 0, 0) };
        if (index < 0 || index > NULL_BRUSH)
            return nullptr;
        if (!brushes[index]) {
            auto* b = new Brush;
            b->stock = true;
            b->hollow = index == NULL_BRUSH;
            b->color = b->hollow ? 0 : colors[index];
            register_object(b, Kind::brush);
            brushes[index] = b;
        }
        return brushes[index];
    }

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
        if (target == Dc::Target::memory) {
            dc->bitmap = stock_bitmap();
        }
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.dcs.insert(dc);
        return dc;
    }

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

    uint32_t xrgb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

    Bitmap* new_bitmap(Surface surface)
    {
        auto* b = new Bitmap;
        b->surface = std::move(surface);
        register_object(b, Kind::bitmap);
        return b;
    }

    // The colour of bits [shift, shift+width) of a mask, scaled to 8 bits.
    struct Channel {
        uint32_t mask = 0;
        int shift = 0;
        int width = 0;
        explicit Channel(uint32_t m)
            : mask(m)
        {
            if (!m)
                return;
            while (!((m >> shift) & 1))
                ++shift;
            while (width < 32 - shift && ((m >> (shift + width)) & 1))
                ++width;
        }
        uint32_t value(uint32_t pixel) const
        {
            if (!width)
                return 0;
            uint32_t v = (pixel & mask) >> shift;
            uint32_t top = (1u << std::min(width, 31)) - 1;
            return width >= 8 ? v >> (width - 8) : (v * 255 + top / 2) / top;
        }
    };

    // Decodes the rows of a device-independent bitmap into `out`.
    bool decode_dib(Surface& out, const BITMAPINFOHEADER& h, const uint8_t* bits, const BITMAPINFO* info)
    {
        const int bpp = h.biBitCount;
        const int64_t stride = ((int64_t(out.width) * bpp + 31) / 32) * 4;
        const bool bottom_up = h.biHeight > 0;
        std::vector<uint32_t> palette;
        if (bpp <= 8) {
            if (!info)
                return false;
            size_t count = size_t(1) << bpp;
            if (info->bmiHeader.biClrUsed && info->bmiHeader.biClrUsed < count)
                count = info->bmiHeader.biClrUsed;
            const auto* quads = reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize;
            palette.resize(size_t(1) << bpp, 0);
            for (size_t i = 0; i < count; ++i)
                palette[i] = (uint32_t(quads[i * 4 + 2]) << 16) | (uint32_t(quads[i * 4 + 1]) << 8) | quads[i * 4];
        }
        Channel red(0x7C00), green(0x03E0), blue(0x001F);
        if (h.biCompression == BI_BITFIELDS) {
            if (!info || (bpp != 16 && bpp != 32))
                return false;
            uint32_t masks[3];
            std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize, sizeof masks);
            red = Channel(masks[0]);
            green = Channel(masks[1]);
            blue = Channel(masks[2]);
        } else if (h.biCompression != BI_RGB) {
            return false;
        } else if (bpp == 32) {
            red = Channel(0xFF0000);
            green = Channel(0xFF00);
            blue = Channel(0xFF);
        }
        for (int y = 0; y < out.height; ++y) {
            const uint8_t* src = bits + stride * (bottom_up ? out.height - 1 - y : y);
            uint32_t* dst = out.row(y);
            for (int x = 0; x < out.width; ++x) {
                switch (bpp) {
                case 1:
                case 4:
                case 8: {
                    int per_byte = 8 / bpp;
                    int shift = 8 - bpp * (x % per_byte + 1);
                    dst[x] = palette[(src[x / per_byte] >> shift) & ((1 << bpp) - 1)];
                    break;
                }
                case 16: {
                    uint32_t p = src[x * 2] | (uint32_t(src[x * 2 + 1]) << 8);
                    dst[x] = (red.value(p) << 16) | (green.value(p) << 8) | blue.value(p);
                    break;
                }
                case 24:
                    dst[x] = (uint32_t(src[x * 3 + 2]) << 16) | (uint32_t(src[x * 3 + 1]) << 8) | src[x * 3];
                    break;
                case 32: {
                    uint32_t p;
                    std::memcpy(&p, src + x * 4, 4);
                    dst[x] = (red.value(p) << 16) | (green.value(p) << 8) | blue.value(p);
                    break;
                }
                }
            }
        }
        return true;
    }

    RECT rect_of(int x, int y, int w, int h) { return { x, y, x + w, y + h }; }

}  // namespace

void register_object(HGDIOBJ h, Kind kind)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.objects[h] = kind;
}

void forget_object(HGDIOBJ h)
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.objects.erase(h);
}

namespace {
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

Bitmap* bitmap_of(HGDIOBJ h) { return is(h, Kind::bitmap) ? static_cast<Bitmap*>(static_cast<HBITMAP>(h)) : nullptr; }
Brush* brush_of(HGDIOBJ h) { return is(h, Kind::brush) ? static_cast<Brush*>(static_cast<HBRUSH>(h)) : nullptr; }
Font* font_of(HGDIOBJ h) { return is(h, Kind::font) ? static_cast<Font*>(static_cast<HFONT>(h)) : nullptr; }

Dc* dc_of(HDC h)
{
    if (!h)
        return nullptr;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.dcs.count(h) ? static_cast<Dc*>(h) : nullptr;
}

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

std::string local_path(const char* path)
{
    if (!path)
        return {};
    bool windows_form = std::strchr(path, '\\')
        || (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
#if __has_include("win32_files.h")
    if (windows_form)
        return orvex_map_path(path);
#else
    if (windows_form) {
        std::string p = path;
        std::replace(p.begin(), p.end(), '\\', '/');
        return p;
    }
#endif
    return path;
}

}  // namespace orvex::core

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
    if (w->erase) {
        if (Brush* b = brush_of(w->cls->wc.hbrBackground); b && !b->hollow)
            fill(w->client, { 0, 0, w->client.width, w->client.height }, xrgb(b->color));
    }
    RECT r = w->invalid ? w->invalid_rect : RECT { 0, 0, 0, 0 };
    lpPaint->rcPaint = { std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0),
        std::min<LONG>(r.right, w->client.width), std::min<LONG>(r.bottom, w->client.height) };
    lpPaint->fErase = FALSE;  // erased here
    w->invalid = w->erase = false;
    return dc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint)
{
    if (!lpPaint)
        return FALSE;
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
    bool shows = dc->target == Dc::Target::window;
    delete_dc(dc);
    if (shows)
        present();
    return 1;
}

HDC CreateCompatibleDC(HDC hdc)
{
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

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    if (!dc_of(hdc))
        return nullptr;
    if (cx == 0 || cy == 0)
        cx = cy = 1;
    if (!acceptable_size(cx, cy))
        return nullptr;
    return new_bitmap(Surface(cx, cy));
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
    const BITMAPINFO* pbmi, UINT iUsage)
{
    if (!pbmih || pbmih->biSize < sizeof(BITMAPINFOHEADER) || (pbmi && pbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)))
        return nullptr;
    const int64_t w = pbmih->biWidth, h = std::abs(int64_t(pbmih->biHeight));
    const int bpp = pbmih->biBitCount;
    if (!acceptable_size(w, h) || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
        return nullptr;
    Surface surface(static_cast<int>(w), static_cast<int>(h));
    if ((flInit & CBM_INIT) && pjBits) {
        if (iUsage != DIB_RGB_COLORS)
            return nullptr;
        if (!decode_dib(surface, *pbmih, static_cast<const uint8_t*>(pjBits), pbmi))
            return nullptr;
    }
    return new_bitmap(std::move(surface));
}

HANDLE LoadImageA(HINSTANCE, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (type != IMAGE_BITMAP || !(fuLoad & LR_LOADFROMFILE) || !name || IS_INTRESOURCE(name) || cx < 0 || cy < 0)
        return nullptr;
    std::string path = local_path(name);
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!loaded)
        return nullptr;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
    SDL_FreeSurface(loaded);
    if (!rgb)
        return nullptr;
    Surface picture;
    if (acceptable_size(rgb->w, rgb->h)) {
        picture = Surface(rgb->w, rgb->h);
        for (int y = 0; y < rgb->h; ++y)
            std::memcpy(picture.row(y), static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * size_t(rgb->pitch),
                size_t(rgb->w) * 4);
    }
    SDL_FreeSurface(rgb);
    if (picture.width == 0)
        return nullptr;
    int width = cx ? cx : picture.width, height = cy ? cy : picture.height;
    if (!acceptable_size(width, height))
        return nullptr;
    if (width != picture.width || height != picture.height) {
        Surface scaled(width, height);
        stretch(scaled, { 0, 0, width, height }, picture, { 0, 0, picture.width, picture.height }, true);
        picture = std::move(scaled);
    }
    HBITMAP bitmap = new_bitmap(std::move(picture));
    return reinterpret_cast<HANDLE>(bitmap);
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    Dc* dc = dc_of(hdc);
    if (!dc)
        return nullptr;
    if (Bitmap* b = bitmap_of(h)) {
        if (dc->target != Dc::Target::memory)
            return nullptr;
        Bitmap* before = dc->bitmap;
        --before->selections;
        ++b->selections;
        dc->bitmap = b;
        return before;
    }
    if (Font* f = font_of(h)) {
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
    auto give = [&](const void* data, int size) {
        if (!pv)
            return size;
        int n = std::clamp(c, 0, size);
        std::memcpy(pv, data, static_cast<size_t>(n));
        return n;
    };
    if (Bitmap* b = bitmap_of(h)) {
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
    b->color = color & 0xFFFFFF;
    register_object(b, Kind::brush);
    return b;
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr)
{
    Dc* dc = dc_of(hDC);
    Brush* brush = brush_of(hbr);
    Surface* target = surface_of(dc);
    if (!target || !lprc || !brush)
        return 0;
    if (brush->hollow)
        return 1;
    record_if(&Records::fills, record::Fill { hDC, *lprc, brush->color });
    fill(*target, { lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top }, xrgb(brush->color));
    return 1;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    Surface* target = surface_of(dc_of(hdc));
    Surface* source = surface_of(dc_of(hdcSrc));
    if (!target || !source || rop != SRCCOPY || cx < 0 || cy < 0)
        return FALSE;
    record_if(&Records::blits,
        record::Blit { hdc, rect_of(x, y, cx, cy), hdcSrc, rect_of(x1, y1, cx, cy), false, 0 });
    copy(*target, x, y, *source, { x1, y1, cx, cy });
    return TRUE;
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc,
    int wSrc, int hSrc, DWORD rop)
{
    Dc* dest = dc_of(hdcDest);
    Surface* target = surface_of(dest);
    Surface* source = surface_of(dc_of(hdcSrc));
    // Mirroring (negative sizes) is not offered.
    if (!target || !source || rop != SRCCOPY || wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0)
        return FALSE;
    if (xSrc >= source->width || ySrc >= source->height || int64_t(xSrc) + wSrc <= 0 || int64_t(ySrc) + hSrc <= 0)
        return FALSE;
    record_if(&Records::blits,
        record::Blit { hdcDest, rect_of(xDest, yDest, wDest, hDest), hdcSrc, rect_of(xSrc, ySrc, wSrc, hSrc), true,
            dest->stretch_mode });
    if (wDest == wSrc && hDest == hSrc)
        copy(*target, xDest, yDest, *source, { xSrc, ySrc, wSrc, hSrc });
    else
        stretch(*target, { xDest, yDest, wDest, hDest }, *source, { xSrc, ySrc, wSrc, hSrc },
            dest->stretch_mode == HALFTONE);
    return TRUE;
}

int SetStretchBltMode(HDC hdc, int mode)
{
    Dc* dc = dc_of(hdc);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    int before = dc->stretch_mode;
    dc->stretch_mode = mode;
    return before;
}

int GetStretchBltMode(HDC hdc)
{
    Dc* dc = dc_of(hdc);
    return dc ? dc->stretch_mode : 0;
}
