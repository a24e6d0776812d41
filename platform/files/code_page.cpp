// Text as the jukebox keeps it (UTF-8, or Windows-1252 as older files have it) made UTF-8
// for whatever shows or sends it.
#include "files/code_page.h"

#include <cstdint>
#include <cstring>

namespace orvex::core {

namespace {

    // Windows-1252 for the bytes 0x80 to 0x9F; the undefined ones stay C1 controls.
    constexpr uint16_t cp1252_high[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020,
        0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018,
        0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153,
        0x009D, 0x017E, 0x0178 };

    // Decides for the whole text, strictly, so that Windows-1252 is seldom taken for UTF-8. C0,
    // C1, F5 and above, and stray continuation bytes can't start a character.
    bool valid_utf8(const unsigned char* s, size_t n)
    {
        size_t i = 0;
        while (i < n) {
            unsigned char c = s[i];
            if (c < 0x80) {
                ++i;
                continue;
            }
            size_t len;
            uint32_t cp;
            if (c >= 0xC2 && c <= 0xDF) {
                len = 2;
                cp = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                len = 3;
                cp = c & 0x0F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                len = 4;
                cp = c & 0x07;
            } else {
                return false;
            }
            if (i + len > n)
                return false;
            for (size_t k = 1; k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80)
                    return false;
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            // Refuses characters written longer than needed, surrogates and values past 0x10FFFF:
            // E0 80 80 would decode to 0, ED A0 80 to 0xD800.
            if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
                || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += len;
        }
        return true;
    }

    // Three bytes are enough, as no code point passed in exceeds 0xFFFF; the highest in the table
    // is 0x2122.
    void append_utf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

} // namespace

std::string text_as_utf8(const char* bytes, int count)
{
    if (!bytes || count <= 0)
        return {};
    // Text ends at a NUL or after count bytes, whichever comes first.
    size_t n = strnlen(bytes, static_cast<size_t>(count));
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    if (valid_utf8(s, n))
        return std::string(bytes, n);
    std::string out;
    out.reserve(n * 2);
    // One invalid byte makes every byte count as Windows-1252. 0x80 goes through the table to
    // 0x20AC and becomes E2 82 AC; 0xE9 equals its code point and becomes C3 A9.
    for (size_t i = 0; i < n; ++i)
        append_utf8(out, s[i] >= 0x80 && s[i] < 0xA0 ? cp1252_high[s[i] - 0x80] : s[i]);
    return out;
}

} // namespace orvex::core
