// Text drawn through SDL_ttf into our surfaces. A character the font's face lacks is
// drawn from an installed face that has it, found by fontconfig's charset matching, as
// Windows' font linking does.
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <map>
#include <tuple>

#include "core/recording.h"
#include "core/text.h"

namespace orvex::core {

namespace {

    // The next code point of valid UTF-8 at `at`, which moves past it.
    uint32_t next_code_point(const std::string& s, size_t& at)
    {
        // Going through unsigned char keeps bytes from 0x80 up positive where char is signed; the
        // comparisons and shifts below rely on that.
        auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
        uint32_t c = byte(at);
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Keeps only the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. E2 82 AC starts as 2, becomes 0x82 and then 0x20AC.
        if (length > 1)
            c &= 0x3F >> (length - 1);
        // The size check keeps a sequence cut off at the end of the string from being read past
        // it; `at` still moves by the full length, which ends the caller's loop.
        for (size_t k = 1; k < length && at + k < s.size(); ++k)
            c = (c << 6) | (byte(at + k) & 0x3F);
        at += length;
        return c;
    }

    struct Face {
        std::string path;
        long index = -1; // -1: no installed face has the character
    };

    // The installed face that has the character, nearest to the weight asked for.
    Face face_with(uint32_t cp, bool bold)
    {
        // Answers are remembered per character and boldness, misses included, so a character no
        // face has costs one search and not one per drawing. The map is never deleted.
        static auto* known = new std::map<std::pair<uint32_t, bool>, Face>;
        auto found = known->find({ cp, bold });
        if (found != known->end())
            return found->second;
        Face face;
        static bool ready = FcInit();
        FcPattern* pattern = ready ? FcPatternCreate() : nullptr;
        if (pattern) {
            FcCharSet* wanted = FcCharSetCreate();
            FcCharSetAddChar(wanted, cp);
            FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
            FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
            FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
            // Both substitutions must run before the sort: the first applies the user's fontconfig
            // rules to the request, the second fills in what is still unset.
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result;
            // Sorted by closeness; the first that really holds the character.
            FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
            // Ends as soon as a face is accepted, because its index is then no longer negative.
            for (int i = 0; fonts && i < fonts->nfont && face.index < 0; ++i) {
                FcCharSet* has = nullptr;
                FcChar8* file = nullptr;
                FcBool scalable = FcFalse;
                int index = 0;
                // The requested charset only influences the ranking, so each candidate is asked
                // for the character itself. A candidate that doesn't say whether it is scalable
                // passes; only a plain "no" rejects it.
                if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) != FcResultMatch
                    || !FcCharSetHasChar(has, cp)
                    || FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch
                    || (FcPatternGetBool(fonts->fonts[i], FC_SCALABLE, 0, &scalable)
                            == FcResultMatch
                        && !scalable))
                    continue;
                FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
                // The file name belongs to the font set, so it is copied into the Face before the
                // set is destroyed below.
                face = { reinterpret_cast<const char*>(file), index };
            }
            if (fonts)
                FcFontSetDestroy(fonts);
            FcCharSetDestroy(wanted);
            FcPatternDestroy(pattern);
        }
        (*known)[{ cp, bold }] = face;
        return face;
    }

    // A face opened at the font's size and style, kept for the run.
    TTF_Font* opened(const Face& face, int em_pixels, int style)
    {
        // Size and style are part of the key because a TTF_Font carries both: the same file at two
        // sizes needs two objects. A failed opening is stored as null and not tried again.
        static auto* open_faces = new std::map<std::tuple<std::string, long, int, int>, TTF_Font*>;
        auto key = std::make_tuple(face.path, face.index, em_pixels, style);
        auto found = open_faces->find(key);
        if (found != open_faces->end())
            return found->second;
        TTF_Font* ttf = TTF_OpenFontIndex(face.path.c_str(), em_pixels, face.index);
        if (ttf)
            TTF_SetFontStyle(ttf, style);
        (*open_faces)[key] = ttf;
        return ttf;
    }

    // A stretch of UTF-8 drawn by one face. The pointer is borrowed from the Font or from the
    // cache in opened().
    struct Run {
        TTF_Font* ttf;
        std::string text;
    };

    // The text cut where the face drawing it changes: the font's own wherever it has the
    // character (or no installed face has it), otherwise the fallback's.
    std::vector<Run> runs_of(Font* font, const std::string& utf8)
    {
        std::vector<Run> runs;
        const bool bold = font->logfont.lfWeight >= 600;
        for (size_t at = 0; at < utf8.size();) {
            size_t start = at;
            uint32_t cp = next_code_point(utf8, at);
            TTF_Font* ttf = font->ttf;
            // ASCII stays with the font's own face without any lookup. If the fallback can't be
            // opened, `ttf` also remains the font's own.
            if (cp >= 0x80 && !TTF_GlyphIsProvided32(font->ttf, cp)) {
                Face face = face_with(cp, bold);
                if (face.index >= 0) {
                    int style = TTF_GetFontStyle(font->ttf);
                    if (TTF_Font* other = opened(face, font->pixel_size, style))
                        ttf = other;
                }
            }
            // Neighbours with the same face share a run. If only the middle character of five
            // needs a fallback, the result is three runs of two, one and two characters.
            if (runs.empty() || runs.back().ttf != ttf)
                runs.push_back({ ttf, {} });
            runs.back().text.append(utf8, start, at - start);
        }
        return runs;
    }

    int run_width(const Run& run)
    {
        // A run that can't be measured counts as zero wide, so the rest of the text is still
        // measured and placed.
        int width = 0;
        return TTF_SizeUTF8(run.ttf, run.text.c_str(), &width, nullptr) == 0 ? width : 0;
    }

} // namespace

// Adds up the widths of the same runs TextOutA draws, so measured and drawn text agree. The height
// is the font's own even where a fallback face is taller; empty text has width 0 and the full
// height.
bool text_extent(Font* font, const std::string& utf8, int* width, int* height)
{
    if (!font || !font->ttf)
        return false;
    // Comes before any use of the font's face below, since refreshing may look that face up again.
    refresh_font(font);
    *height = TTF_FontHeight(font->ttf);
    *width = 0;
    for (const Run& run : runs_of(font, utf8))
        *width += run_width(run);
    return true;
}

} // namespace orvex::core

using namespace orvex;
using namespace orvex::core;

namespace {
// Shared by both colour setters; `which` selects the field. Stored colours are cut to 24 bits, so
// one set here can't be mistaken for the error value when it is returned later.
COLORREF set_colour(HDC hdc, COLORREF Dc::*which, COLORREF color)
{
    Dc* dc = dc_of(hdc);
    if (!dc)
        return 0xFFFFFFFF; // CLR_INVALID
    COLORREF before = dc->*which;
    dc->*which = color & 0xFFFFFF;
    return before;
}
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    return set_colour(hdc, &Dc::text_color, color);
}
COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    return set_colour(hdc, &Dc::bk_color, color);
}

// Returns the previous mode. An unknown mode changes nothing and gives 0, which is neither
// TRANSPARENT nor OPAQUE.
int SetBkMode(HDC hdc, int mode)
{
    Dc* dc = dc_of(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int before = dc->bk_mode;
    dc->bk_mode = mode;
    return before;
}

namespace {
// Paints the text's glyphs in one colour with their cell's top-left corner at (x, y).
bool blend_text(
    Surface& target, TTF_Font* ttf, const std::string& text, int x, int y, uint32_t xrgb)
{
    // Rendered in white because only the alpha is used, as coverage; the real colour comes in with
    // blend_mask.
    SDL_Surface* glyphs
        = TTF_RenderUTF8_Blended(ttf, text.c_str(), SDL_Color { 255, 255, 255, 255 });
    if (!glyphs)
        return false;
    SDL_Surface* argb = glyphs->format->format == SDL_PIXELFORMAT_ARGB8888
        ? glyphs
        : SDL_ConvertSurfaceFormat(glyphs, SDL_PIXELFORMAT_ARGB8888, 0);
    if (argb) {
        // Packed without gaps, one byte per pixel, while the source rows are stepped by pitch,
        // which may be more than width times four.
        std::vector<uint8_t> coverage(static_cast<size_t>(argb->w) * static_cast<size_t>(argb->h));
        for (int row = 0; row < argb->h; ++row) {
            const auto* px = reinterpret_cast<const uint32_t*>(
                static_cast<const uint8_t*>(argb->pixels) + size_t(row) * size_t(argb->pitch));
            for (int col = 0; col < argb->w; ++col)
                coverage[size_t(row) * size_t(argb->w) + size_t(col)]
                    = static_cast<uint8_t>(px[col] >> 24);
        }
        blend_mask(target, x, y, coverage.data(), argb->w, argb->h, argb->w, xrgb);
        // A conversion makes a second surface that needs its own release; without one both names
        // mean the same surface, freed once below.
        if (argb != glyphs)
            SDL_FreeSurface(argb);
    }
    SDL_FreeSurface(glyphs);
    return argb != nullptr;
}
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, SIZE* psizl)
{
    Dc* dc = dc_of(hdc);
    if (!dc || !psizl || c < 0 || (c > 0 && !lpString))
        return FALSE;
    Font* font = dc->font ? dc->font : default_font();
    int width = 0, height = 0;
    if (!text_extent(font, text_as_utf8(lpString, c), &width, &height))
        return FALSE;
    *psizl = { width, height };
    return TRUE;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c)
{
    x = coordinate(x);
    y = coordinate(y);
    Dc* dc = dc_of(hdc);
    Surface* target = drawing_target(dc);
    if (!target || c < 0 || (c > 0 && !lpString))
        return FALSE;
    Font* font = dc->font ? dc->font : default_font();
    std::string utf8 = text_as_utf8(lpString, c);
    int width = 0, height = 0;
    if (!text_extent(font, utf8, &width, &height))
        return FALSE;
    // A COLORREF has red in its lowest byte, the surface wants it in the highest of three:
    // 0x0000FF becomes 0xFF0000.
    auto colour = [](COLORREF v) {
        return (uint32_t(GetRValue(v)) << 16) | (uint32_t(GetGValue(v)) << 8) | GetBValue(v);
    };
    record_if(&Records::texts,
        record::Text { hdc, x, y, std::string(lpString ? lpString : "", static_cast<size_t>(c)),
            std::string(font->logfont.lfFaceName, strnlen(font->logfont.lfFaceName, LF_FACESIZE)),
            font->logfont.lfHeight, font->logfont.lfWeight, dc->text_color, dc->bk_color,
            dc->bk_mode, { x, y, x + width, y + height }, font });
    // The whole cell is filled before any run is drawn, so no run's background can cover the
    // glyphs of its neighbour.
    if (dc->bk_mode == OPAQUE)
        fill(*target, { x, y, width, height }, colour(dc->bk_color));
    if (utf8.empty())
        return TRUE;
    // Each run on the font's baseline.
    const int ascent = TTF_FontAscent(font->ttf);
    bool drawn = true;
    for (const Run& run : runs_of(font, utf8)) {
        // With a font ascent of 12 and a fallback ascent of 15, the fallback's cell starts at y -
        // 3 and both baselines lie at y + 12. blend_text stands left of && so that later runs are
        // still drawn after one fails.
        drawn = blend_text(*target, run.ttf, run.text, x, y + ascent - TTF_FontAscent(run.ttf),
                    colour(dc->text_color))
            && drawn;
        x += run_width(run);
    }
    return drawn ? TRUE : FALSE;
}
