// Characters the font's own face lacks come from an installed face that has them: CJK and
// Hangul titles in a card's Arial are real glyphs, each its own, not empty boxes.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace platform_test {
namespace {

    using Mask = std::vector<uint8_t>;

    class TextFallback : public PlatformTest {
    protected:
        void SetUp() override
        {
            PlatformTest::SetUp();
            LOGFONTA description {};
            description.lfHeight = -14; // a card's rows
            description.lfWeight = 700;
            std::strcpy(description.lfFaceName, "Arial");
            font_ = CreateFontIndirectA(&description);
            ASSERT_NE(font_, nullptr);
            dc_ = CreateCompatibleDC(nullptr);
            bitmap_ = CreateCompatibleBitmap(dc_, 200, 40);
            SelectObject(dc_, bitmap_);
            SelectObject(dc_, font_);
            SetBkMode(dc_, TRANSPARENT);
            SetTextColor(dc_, RGB(255, 255, 255));
        }
        void TearDown() override
        {
            DeleteDC(dc_);
            DeleteObject(bitmap_);
            DeleteObject(font_);
        }

        // What the text leaves on a black ground, one byte a pixel, and the width drawn.
        Mask draw(const std::string& utf8, int* width = nullptr)
        {
            RECT all { 0, 0, 200, 40 };
            FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            orvex::headless::clear_records();
            EXPECT_TRUE(TextOutA(dc_, 4, 10, utf8.c_str(), static_cast<int>(utf8.size())));
            if (width) {
                RECT cells = orvex::headless::texts().back().cells;
                *width = cells.right - cells.left;
            }
            orvex::Surface picture = orvex::headless::picture(dc_);
            Mask mask;
            for (uint32_t p : picture.pixels)
                mask.push_back(static_cast<uint8_t>(p & 0xFF));
            return mask;
        }

        static int inked(const Mask& mask)
        {
            int n = 0;
            for (uint8_t v : mask)
                n += v > 64;
            return n;
        }

        HFONT font_ = nullptr;
        HDC dc_ = nullptr;
        HBITMAP bitmap_ = nullptr;
    };

    TEST_F(TextFallback, EachCharacterIsItsOwnRealGlyph)
    {
        // No face has a character of the last private plane: the font's own empty box.
        Mask missing = draw("\xF4\x8F\xBF\xBD");
        const char* characters[] = { "山", "川", "夜", "の", "歌", "바", "다" };
        std::map<std::string, Mask> drawn;
        for (const char* c : characters) {
            Mask mask = draw(c);
            EXPECT_GT(inked(mask), 10) << c;
            EXPECT_NE(mask, missing) << c << " is drawn as the empty box";
            for (const auto& [other, other_mask] : drawn)
                EXPECT_NE(mask, other_mask) << c << " looks like " << other;
            drawn[c] = mask;
        }
        // Titles mix faces on one line: each character takes its own width, and the Latin
        // letters keep the font's face.
        int one = 0, three = 0, latin = 0, mixed = 0;
        draw("夜", &one);
        draw("夜の歌", &three);
        draw("Sea", &latin);
        Mask together = draw("Sea 바다", &mixed);
        EXPECT_GE(three, 3 * one - 2);
        EXPECT_GT(mixed, latin + 2 * one);
        Mask alone = draw("Sea");
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < latin; ++x)
                ASSERT_EQ(together[y * 200 + 4 + x], alone[y * 200 + 4 + x]) << x << "," << y;
    }

} // namespace
} // namespace platform_test
