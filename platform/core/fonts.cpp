// Fonts: the files added by the program first, then the faces fontconfig finds; a font
// is opened at the size and style its description asks for.
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "core/text.h"

namespace orvex::core {

namespace {

    struct AddedFace {
        std::string path;
        long index;
        std::string family;
        bool bold;
        bool italic;
    };

    // Allocated once and never freed, so the list is still there for code that runs while statics
    // are being destroyed.
    std::vector<AddedFace>& added_faces()
    {
        static auto* faces = new std::vector<AddedFace>;
        return *faces;
    }

    bool ttf_ready()
    {
        // Worked out at the first call only: a failed TTF_Init is remembered and not tried again.
        static bool ready = TTF_WasInit() || TTF_Init() == 0;
        return ready;
    }

    bool same_name(const std::string& a, const std::string& b)
    {
        return a.size() == b.size()
            && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x))
                       == std::tolower(static_cast<unsigned char>(y));
               });
    }

    // Only the style name is lowered, so `word` must be given in lower case. Part of a word
    // counts: "SemiBold Italic" says both bold and italic.
    bool style_says(const char* style, const char* word)
    {
        if (!style)
            return false;
        std::string s = style, w = word;
        std::transform(s.begin(), s.end(), s.begin(), ::tolower);
        return s.find(w) != std::string::npos;
    }

    // The face actually found. Its bold and italic may differ from those asked for, and realize
    // makes up what is missing.
    struct Resolved {
        std::string path;
        long index = 0;
        std::string family;
        bool bold = false;
        bool italic = false;
    };

    // Picks among the added faces of one family. Weight counts 2 and slant 1, so for bold italic a
    // bold file (2) beats an italic one (1), and realize then slants it. On equal scores the first
    // added stays. Even a score of 0 beats the starting -1, so a family that was added is always
    // found, whatever its styles.
    bool resolve_added(const std::string& face, bool bold, bool italic, Resolved* out)
    {
        const AddedFace* best = nullptr;
        int best_score = -1;
        for (const AddedFace& f : added_faces()) {
            if (!same_name(f.family, face))
                continue;
            int score = (f.bold == bold ? 2 : 0) + (f.italic == italic ? 1 : 0);
            if (score > best_score) {
                best = &f;
                best_score = score;
            }
        }
        if (!best)
            return false;
        *out = { best->path, best->index, best->family, best->bold, best->italic };
        return true;
    }

    // fontconfig answers with its closest match rather than only an exact one, so an unknown name
    // can still give a face. That is why realize asks resolve_added first.
    bool resolve_system(const std::string& face, LONG weight, bool italic, Resolved* out)
    {
        static bool ready = FcInit();
        if (!ready)
            return false;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY,
            reinterpret_cast<const FcChar8*>(face.empty() ? "sans-serif" : face.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight ? weight : FW_NORMAL));
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        // Both substitutions must come before FcFontMatch: they apply the configured aliases and
        // fill in properties left open.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcPatternDestroy(pattern);
        if (!match)
            return false;
        FcChar8* file = nullptr;
        FcChar8* family = nullptr;
        int index = 0, found_weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        // The strings belong to the match, so they are copied into *out before it is destroyed.
        // Only the file is required; a missing index, weight or slant keeps the default set above.
        bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
        if (ok) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FcPatternGetInteger(match, FC_WEIGHT, 0, &found_weight);
            FcPatternGetInteger(match, FC_SLANT, 0, &slant);
            FcPatternGetString(match, FC_FAMILY, 0, &family);
            *out = { reinterpret_cast<const char*>(file), index,
                family ? reinterpret_cast<const char*>(family) : "",
                found_weight >= FC_WEIGHT_DEMIBOLD, slant != FC_SLANT_ROMAN };
        }
        FcPatternDestroy(match);
        return ok;
    }

    // SDL_ttf sizes are em pixels at its 72 dpi; a positive Windows height is the cell.
    TTF_Font* open_sized(const Resolved& r, LONG height, int* em_pixels)
    {
        // A negative height is the em size itself: -16 gives 16. It is negated in 64 bits, as the
        // lowest LONG has no positive counterpart, and capped at 2000.
        int size = height < 0 ? static_cast<int>(std::min<int64_t>(-int64_t(height), 2000)) : 0;
        // Opens the font at the cell height to learn its line height, then scales: a cell of 20
        // with a line height of 23 gives 20 * 20 / 23 = 17.4, so 17. Height 0 takes a cell of 16.
        if (height >= 0) {
            int cell = height == 0 ? 16 : static_cast<int>(std::min<LONG>(height, 2000));
            TTF_Font* probe = TTF_OpenFontIndex(r.path.c_str(), cell, r.index);
            if (!probe)
                return nullptr;
            int probe_height = TTF_FontHeight(probe);
            TTF_CloseFont(probe);
            size = probe_height > 0
                ? static_cast<int>(std::lround(double(cell) * cell / probe_height))
                : cell;
        }
        size = std::max(size, 1);
        *em_pixels = size;
        return TTF_OpenFontIndex(r.path.c_str(), size, r.index);
    }

    // Opens the face the font's description asks for; false when there is none.
    bool realize(Font* font)
    {
        const LOGFONTA& lf = font->logfont;
        std::string face(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
        bool bold = lf.lfWeight >= 600;
        bool italic = lf.lfItalic != 0;
        Resolved r;
        bool added = resolve_added(face, bold, italic, &r);
        // Noted even when a step below fails, so refresh_font does not try again until the number
        // of added faces changes.
        font->faces_seen = added_faces().size();
        if (!added && !resolve_system(face, lf.lfWeight, italic, &r))
            return false;
        int em = 0;
        TTF_Font* ttf = open_sized(r, lf.lfHeight, &em);
        if (!ttf)
            return false;
        int style = TTF_STYLE_NORMAL;
        if (bold && !r.bold)
            style |= TTF_STYLE_BOLD;
        if (italic && !r.italic)
            style |= TTF_STYLE_ITALIC;
        if (lf.lfUnderline)
            style |= TTF_STYLE_UNDERLINE;
        if (lf.lfStrikeOut)
            style |= TTF_STYLE_STRIKETHROUGH;
        TTF_SetFontStyle(ttf, style);
        // The old font is closed only now that the new one is open, so after a failed refresh the
        // font can still be drawn with.
        if (font->ttf)
            TTF_CloseFont(font->ttf);
        font->ttf = ttf;
        font->file = r.path;
        font->family = r.family;
        font->pixel_size = em;
        font->synthetic_bold = (style & TTF_STYLE_BOLD) != 0;
        font->from_added = added;
        return true;
    }

    // The object is registered only once its face is open; after a failure it is deleted and null
    // returned.
    Font* make_font(const LOGFONTA& lf, bool stock)
    {
        if (!ttf_ready())
            return nullptr;
        auto* font = new Font;
        font->logfont = lf;
        font->stock = stock;
        if (!realize(font)) {
            delete font;
            return nullptr;
        }
        register_object(font, Kind::font);
        return font;
    }

} // namespace

Font* default_font()
{
    // Runs once; a null result is kept as well.
    static Font* font = [] {
        LOGFONTA lf {};
        lf.lfHeight = 16;
        lf.lfWeight = FW_NORMAL;
        std::strcpy(lf.lfFaceName, "Arial");
        return make_font(lf, true);
    }();
    return font;
}

void close_font(Font* font)
{
    if (font->ttf)
        TTF_CloseFont(font->ttf);
    delete font;
}

// A font realised from the system's faces looks again once more files were added.
void refresh_font(Font* font)
{
    if (!font->from_added && font->faces_seen != added_faces().size())
        realize(font);
}

} // namespace orvex::core

using namespace orvex;
using namespace orvex::core;

int AddFontResourceA(LPCSTR lpFileName)
{
    if (!lpFileName || !*lpFileName || !ttf_ready())
        return 0;
    std::string path = orvex_local_path(lpFileName);
    TTF_Font* probe = TTF_OpenFont(path.c_str(), 16);
    if (!probe)
        return 0;
    // A collection file holds several faces, and each that opens gets its own entry.
    long faces = std::max(TTF_FontFaces(probe), 1L);
    TTF_CloseFont(probe);
    int added = 0;
    for (long index = 0; index < faces; ++index) {
        TTF_Font* face = TTF_OpenFontIndex(path.c_str(), 16, index);
        if (!face)
            continue;
        // Both names belong to the open face, so the entry is filled before it is closed.
        const char* family = TTF_FontFaceFamilyName(face);
        const char* style = TTF_FontFaceStyleName(face);
        AddedFace entry { path, index, family ? family : "", style_says(style, "bold"),
            style_says(style, "italic") || style_says(style, "oblique") };
        TTF_CloseFont(face);
        auto& list = added_faces();
        if (std::none_of(list.begin(), list.end(),
                [&](const AddedFace& f) { return f.path == entry.path && f.index == entry.index; }))
            list.push_back(entry);
        // Counts faces already listed too, so adding a file twice returns the same number without
        // a second entry.
        ++added;
    }
    return added;
}

BOOL RemoveFontResourceA(LPCSTR lpFileName)
{
    if (!lpFileName || !*lpFileName)
        return FALSE;
    const std::string path = orvex_local_path(lpFileName);
    // Takes out every face of the file at once. A font already opened from it keeps its own
    // TTF_Font, which this call does not touch.
    return std::erase_if(added_faces(), [&](const AddedFace& f) { return f.path == path; }) > 0
        ? TRUE
        : FALSE;
}

HFONT CreateFontIndirectA(const LOGFONTA* lplf)
{
    return lplf ? make_font(*lplf, false) : nullptr;
}
