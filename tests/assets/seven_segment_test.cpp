// The seven-segment face of the preview panel: every digit and the letters of " ER "
// light exactly their segments, and every character takes the same cell. The skin keeps
// its bright art out of the dark areas the strip and the cards are drawn over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "headless/inspect.h"

namespace headless = orvex::headless;

namespace {

// The face's geometry in font units (1000 to the em, ascent 800): the middle of each
// segment's bar.
struct Segment {
    char name;
    int x, y;
};
constexpr Segment Segments[] = {
    { 'a', 270, 658 }, // top
    { 'b', 438, 504 }, // upper right
    { 'c', 438, 196 }, // lower right
    { 'd', 270, 42 }, // bottom
    { 'e', 102, 196 }, // lower left
    { 'f', 102, 504 }, // upper left
    { 'g', 270, 350 }, // middle
};

constexpr struct {
    char character;
    const char* lit;
} Characters[] = {
    { '0', "abcdef" },
    { '1', "bc" },
    { '2', "abdeg" },
    { '3', "abcdg" },
    { '4', "bcfg" },
    { '5', "acdfg" },
    { '6', "acdefg" },
    { '7', "abc" },
    { '8', "abcdefg" },
    { '9', "abcdfg" },
    { 'E', "adefg" },
    { 'R', "eg" },
    { ' ', "" },
};

constexpr int Pixels = 72; // the panel's font height, -72: 72 pixels to the em
constexpr int Origin = 10;

TEST(SevenSegmentFace, EveryCharacterLightsItsSegmentsInACellOfOneWidth)
{
    ASSERT_TRUE(headless::activate());
    ASSERT_GT(AddFontResourceA(ORVEX_ASSETS_DIR "/digital-7 (mono).ttf"), 0);
    LOGFONTA description {};
    description.lfHeight = -Pixels;
    description.lfWeight = 500;
    std::strcpy(description.lfFaceName, "Digital-7 Mono");
    HFONT font = CreateFontIndirectA(&description);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(headless::font_info(font).family, "Digital-7 Mono");

    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 100, 100);
    SelectObject(dc, bitmap);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 0, 0));
    RECT all { 0, 0, 100, 100 };
    int cell = -1;
    for (const auto& c : Characters) {
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        headless::clear_records();
        ASSERT_TRUE(TextOutA(dc, Origin, Origin, &c.character, 1));
        const RECT drawn = headless::texts().back().cells;
        if (cell < 0)
            cell = drawn.right - drawn.left;
        EXPECT_EQ(drawn.right - drawn.left, cell) << c.character;
        for (const Segment& s : Segments) {
            int x = Origin + (s.x * Pixels + 500) / 1000;
            int y = Origin + (800 - s.y) * Pixels / 1000;
            bool lit = (headless::pixel(dc, x, y) >> 16) > 128;
            EXPECT_EQ(lit, std::strchr(c.lit, s.name) != nullptr)
                << "'" << c.character << "' segment " << s.name;
        }
    }
    EXPECT_GT(cell, Pixels / 2);
    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(font);
}

TEST(Skin, TheDarkAreasUnderTheStripAndTheCardsHoldNoBrightArt)
{
    ASSERT_TRUE(headless::activate());
    HBITMAP skin = reinterpret_cast<HBITMAP>(
        LoadImageA(nullptr, ORVEX_ASSETS_DIR "/skin5.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(skin, nullptr);
    orvex::Surface picture = headless::picture(skin);
    ASSERT_EQ(picture.width, 1024);
    ASSERT_EQ(picture.height, 768);
    // Below the title, between the margins: the strip (x 40 to 400, y 182 to 240), the
    // cards' area (x 40 to 984, y 242 to 758) and the ground around them.
    const RECT dark[] = { { 40, 140, 984, 758 } };
    for (const RECT& area : dark)
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                uint32_t p = picture.at(x, y);
                int brightest = std::max({ p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF });
                ASSERT_LT(brightest, 64) << x << "," << y;
            }
    DeleteObject(skin);
}

} // namespace
