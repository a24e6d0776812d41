// Bitmaps and the drawing and copies between surfaces.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/objects.h"
#include "core/recording.h"

namespace orvex::core {

namespace {

    // The surface is moved in, so callers hand over their pixels. Registering comes before the
    // handle is returned, because lookups refuse a handle that is not among the live objects.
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
            // A zero mask has already returned, so this stops at a set bit. For 0x03E0 the two
            // loops end with shift 5 and width 5.
            while (!((m >> shift) & 1))
                ++shift;
            // The bound keeps shift + width below 32; shifting a 32-bit value by 32 is undefined,
            // and a mask that reaches bit 31 would get there.
            while (width < 32 - shift && ((m >> (shift + width)) & 1))
                ++width;
        }
        uint32_t value(uint32_t pixel) const
        {
            if (!width)
                return 0;
            uint32_t v = (pixel & mask) >> shift;
            // Capped at 31 because a full 32-bit mask would otherwise shift by 32. The capped
            // value is not used then, since wide channels take the other branch below.
            uint32_t top = (1u << std::min(width, 31)) - 1;
            // Wide channels drop their low bits; narrow ones are scaled with rounding so that the
            // largest value becomes 255. With 5 bits, 16 gives (16 * 255 + 15) / 31 = 132 and 31
            // gives 255.
            return width >= 8 ? v >> (width - 8) : (v * 255 + top / 2) / top;
        }
    };

    // Decodes the rows of a device-independent bitmap into `out`.
    bool decode_dib(
        Surface& out, const BITMAPINFOHEADER& h, const uint8_t* bits, const BITMAPINFO* info)
    {
        const int bpp = h.biBitCount;
        // Stored rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits,
        // which makes 12 bytes rather than 9. The 64-bit type keeps the product from overflowing.
        const int64_t stride = ((int64_t(out.width) * bpp + 31) / 32) * 4;
        const bool bottom_up = h.biHeight > 0;
        std::vector<uint32_t> palette;
        if (bpp <= 8) {
            if (!info)
                return false;
            size_t count = size_t(1) << bpp;
            // A zero biClrUsed means a full table, and a larger one than the depth can index is
            // cut to that size.
            if (info->bmiHeader.biClrUsed && info->bmiHeader.biClrUsed < count)
                count = info->bmiHeader.biClrUsed;
            const auto* quads = reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize;
            // Sized for every index the depth can express, not just for the entries given, so a
            // pixel beyond a short table reads black instead of memory outside the vector.
            palette.resize(size_t(1) << bpp, 0);
            // Table entries take four bytes each, blue first, and the fourth byte is ignored.
            for (size_t i = 0; i < count; ++i)
                palette[i] = (uint32_t(quads[i * 4 + 2]) << 16) | (uint32_t(quads[i * 4 + 1]) << 8)
                    | quads[i * 4];
        }
        // The layout of 16-bit pixels without masks of their own: five bits per colour. Depths of
        // 24 bits and below 16 do not use the channels.
        Channel red(0x7C00), green(0x03E0), blue(0x001F);
        if (h.biCompression == BI_BITFIELDS) {
            if (!info || (bpp != 16 && bpp != 32))
                return false;
            // The three masks stand right behind the header, in the order red, green, blue.
            uint32_t masks[3];
            std::memcpy(masks, reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize,
                sizeof masks);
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
            // A positive height means the last row is stored first: with 10 rows, row 0 of the
            // output comes from stored row 9.
            const uint8_t* src = bits + stride * (bottom_up ? out.height - 1 - y : y);
            uint32_t* dst = out.row(y);
            for (int x = 0; x < out.width; ++x) {
                switch (bpp) {
                case 1:
                case 4:
                case 8: {
                    int per_byte = 8 / bpp;
                    // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 0
                    // shifts by 4 and x = 1 by 0; at 1 bit, x = 10 reads byte 1 shifted by 5.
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
                    dst[x] = (uint32_t(src[x * 3 + 2]) << 16) | (uint32_t(src[x * 3 + 1]) << 8)
                        | src[x * 3];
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

    // Right and bottom are exclusive. Callers pass values already limited by coordinate(), so the
    // sums fit an int.
    RECT rect_of(int x, int y, int w, int h)
    {
        return { x, y, x + w, y + h };
    }

} // namespace

} // namespace orvex::core

using namespace orvex;
using namespace orvex::core;

// The surface context is only checked for being live; nothing of its size or format goes into the
// bitmap.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    if (!dc_of(hdc))
        return nullptr;
    // A zero in either direction makes the whole bitmap 1 by 1, so 0 by 50 does not become 1 by
    // 50.
    if (cx == 0 || cy == 0)
        cx = cy = 1;
    if (!acceptable_size(cx, cy))
        return nullptr;
    return new_bitmap(Surface(cx, cy));
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
    const BITMAPINFO* pbmi, UINT iUsage)
{
    // Both headers must have at least the full size, since decode_dib uses biSize of the second
    // one as the offset of the colour table or masks. A null pbmi is accepted here and refused
    // there only if a table or masks are needed.
    if (!pbmih || pbmih->biSize < sizeof(BITMAPINFOHEADER)
        || (pbmi && pbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)))
        return nullptr;
    // Widened before taking the absolute value, because the most negative 32-bit height has no
    // positive counterpart in an int.
    const int64_t w = pbmih->biWidth, h = std::abs(int64_t(pbmih->biHeight));
    const int bpp = pbmih->biBitCount;
    if (!acceptable_size(w, h)
        || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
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
    if (type != IMAGE_BITMAP || !(fuLoad & LR_LOADFROMFILE) || !name || IS_INTRESOURCE(name)
        || cx < 0 || cy < 0)
        return nullptr;
    std::string path = orvex_local_path(name);
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!loaded)
        return nullptr;
    // Converted to 32-bit pixels with red in bits 16 to 23, the layout decode_dib writes too, so
    // rows can be copied as they are.
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
    SDL_FreeSurface(loaded);
    if (!rgb)
        return nullptr;
    Surface picture;
    if (acceptable_size(rgb->w, rgb->h)) {
        picture = Surface(rgb->w, rgb->h);
        // Copied row by row because the pitch of an SDL surface may be larger than width * 4.
        for (int y = 0; y < rgb->h; ++y)
            std::memcpy(picture.row(y),
                static_cast<const uint8_t*>(rgb->pixels) + size_t(y) * size_t(rgb->pitch),
                size_t(rgb->w) * 4);
    }
    SDL_FreeSurface(rgb);
    // An empty picture here means the size was refused above; the test waits until the SDL surface
    // has been freed.
    if (picture.width == 0)
        return nullptr;
    // A zero size keeps the picture's own in that direction alone: a 640 by 480 file loaded with
    // cx 320 and cy 0 becomes 320 by 480.
    int width = cx ? cx : picture.width, height = cy ? cy : picture.height;
    if (!acceptable_size(width, height))
        return nullptr;
    if (width != picture.width || height != picture.height) {
        Surface scaled(width, height);
        stretch(scaled, { 0, 0, width, height }, picture, { 0, 0, picture.width, picture.height },
            true);
        picture = std::move(scaled);
    }
    HBITMAP bitmap = new_bitmap(std::move(picture));
    return reinterpret_cast<HANDLE>(bitmap);
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr)
{
    Dc* dc = dc_of(hDC);
    Brush* brush = brush_of(hbr);
    Surface* target = drawing_target(dc);
    if (!target || !lprc || !brush)
        return 0;
    // A hollow brush paints nothing but still counts as success, and no fill is recorded.
    if (brush->hollow)
        return 1;
    // The record keeps the rectangle as the caller gave it, before its edges are limited.
    record_if(&Records::fills, record::Fill { hDC, *lprc, brush->color });
    // The edges are limited before they are subtracted, so that width and height cannot overflow.
    const int left = coordinate(lprc->left), top = coordinate(lprc->top);
    fill(*target, { left, top, coordinate(lprc->right) - left, coordinate(lprc->bottom) - top },
        xrgb(brush->color));
    return 1;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    // Limited before anything else, since the record below adds positions and sizes.
    for (int* v : { &x, &y, &cx, &cy, &x1, &y1 })
        *v = coordinate(*v);
    Surface* target = drawing_target(dc_of(hdc));
    Surface* source = surface_of(dc_of(hdcSrc));
    // Plain copying is the one raster operation accepted. Unlike in StretchBlt, a zero size
    // passes.
    if (!target || !source || rop != SRCCOPY || cx < 0 || cy < 0)
        return FALSE;
    record_if(&Records::blits,
        record::Blit { hdc, rect_of(x, y, cx, cy), hdcSrc, rect_of(x1, y1, cx, cy), false, 0 });
    copy(*target, x, y, *source, { x1, y1, cx, cy });
    return TRUE;
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
    int ySrc, int wSrc, int hSrc, DWORD rop)
{
    for (int* v : { &xDest, &yDest, &wDest, &hDest, &xSrc, &ySrc, &wSrc, &hSrc })
        *v = coordinate(*v);
    Dc* dest = dc_of(hdcDest);
    Surface* target = drawing_target(dest);
    Surface* source = surface_of(dc_of(hdcSrc));
    // Mirroring (negative sizes) is not offered.
    if (!target || !source || rop != SRCCOPY || wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0)
        return FALSE;
    // The source rectangle must lie within the source surface.
    if (xSrc < 0 || ySrc < 0 || xSrc + wSrc > source->width || ySrc + hSrc > source->height)
        return FALSE;
    record_if(&Records::blits,
        record::Blit { hdcDest, rect_of(xDest, yDest, wDest, hDest), hdcSrc,
            rect_of(xSrc, ySrc, wSrc, hSrc), true, dest->stretch_mode });
    // Equal sizes need no scaling, so the stretch mode has no influence on the result.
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
    // Modes outside this range are refused, so 0 can stand for failure here and in
    // GetStretchBltMode without being mistaken for a mode.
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
