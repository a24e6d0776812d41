// The GDI objects behind the handles of win32.h, and the registry that tells a live
// handle from any other value.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/surface.h"
#include "win32.h"

struct _TTF_Font;

namespace orvex::core {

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

// Drawing coordinates are kept within 27 bits, as Windows' own GDI keeps them, so that
// no sum of two of them overflows.
constexpr int64_t coordinate_limit = int64_t(1) << 27;
inline int coordinate(int64_t v)
{
    return static_cast<int>(std::clamp(v, -coordinate_limit, coordinate_limit));
}

// A COLORREF as a pixel of our surfaces.
inline uint32_t xrgb(COLORREF c)
{
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// The live objects; a handle that is not one of them is refused.
Dc* dc_of(HDC h);
Bitmap* bitmap_of(HGDIOBJ h);
Brush* brush_of(HGDIOBJ h);
Font* font_of(HGDIOBJ h);
Surface* surface_of(Dc* dc);
// The surface a drawing call changes.
Surface* drawing_target(Dc* dc);
void register_object(HGDIOBJ h, Kind kind);
void forget_object(HGDIOBJ h);

} // namespace orvex::core
