// Drawing through the headless backend: what a paint leaves in the pixels, text cells,
// font resolution, device-independent bitmaps and bitmap files.
#include <SDL.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "fixture.h"

namespace platform_test {
namespace {

    namespace fs = std::filesystem;
    using orvex::Surface;

    // The tests draw with GDI calls and check the result in two ways: as pixels, read back from
    // the screen, a device context or a bitmap, and as the records of fills, texts and message
    // boxes that the platform keeps. The helpers build bitmaps, fonts and memory canvases for
    // them. Pixels are 0xRRGGBB, as in these constants, while the COLORREF values in the records
    // hold red in the low byte, so those are compared with RGB(). Tests that use TempDir change
    // the current directory of the whole process and refer to their files by relative names.
    constexpr uint32_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF,
                       black = 0;

    bool near(uint32_t pixel, uint32_t want, int tolerance = 1)
    {
        // Channels are compared one by one: 0x7F7F7F is near 0x808080 because each channel is off
        // by 1, although the whole numbers are 0x010101 apart.
        for (int shift : { 0, 8, 16 })
            if (std::abs(int((pixel >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance)
                return false;
        return true;
    }

    // A BITMAPINFO with room for a palette, followed by nothing else.
    struct DibInfo {
        // The bytes are read as a BITMAPINFO, hence the alignment. The room is for 256 palette
        // entries, the most an 8-bit bitmap can use; a longer palette would run past the array.
        alignas(4) uint8_t bytes[sizeof(BITMAPINFOHEADER) + 256 * 4] {};
        BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(bytes); }
        BITMAPINFOHEADER& header() { return info()->bmiHeader; }
        DibInfo(int w, int h, int bpp, std::vector<uint32_t> palette = {})
        {
            // The fields are filled by position. The image size may stay 0 for BI_RGB, and the
            // colour count is the palette's size, where 0 stands for the full palette of that
            // depth.
            header() = { sizeof(BITMAPINFOHEADER), w, h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0,
                static_cast<DWORD>(palette.size()), 0 };
            for (size_t i = 0; i < palette.size(); ++i) {
                uint8_t* q = bytes + sizeof(BITMAPINFOHEADER) + i * 4;
                // A palette entry is stored blue, green, red, unused: 0xFF0000 becomes 00 00 FF
                // 00. The fourth byte keeps the zero from the array's initialiser.
                q[0] = uint8_t(palette[i]);
                q[1] = uint8_t(palette[i] >> 8);
                q[2] = uint8_t(palette[i] >> 16);
            }
        }
    };

    HBITMAP make_dib(DibInfo& dib, const std::vector<uint8_t>& bits)
    {
        // CBM_INIT fills the new bitmap from the bits during the call, so the caller's vector may
        // go away afterwards.
        return CreateDIBitmap(
            nullptr, &dib.header(), CBM_INIT, bits.data(), dib.info(), DIB_RGB_COLORS);
    }

    // Left half white, right half black, 4 by 4.
    HBITMAP half_white_picture()
    {
        DibInfo dib(4, 4, 24);
        std::vector<uint8_t> bits;
        // A row is 4 * 3 = 12 bytes, already a multiple of 4, so it needs no padding. The rows are
        // alike, which makes their order irrelevant.
        for (int row = 0; row < 4; ++row)
            for (int x = 0; x < 4; ++x)
                bits.insert(bits.end(), 3, x < 2 ? 0xFF : 0x00);
        return make_dib(dib, bits);
    }

    HFONT make_font(const char* face, LONG height, LONG weight)
    {
        LOGFONTA lf {};
        // A negative height asks for an em of that many pixels, a positive one for the height of
        // the whole cell.
        lf.lfHeight = height;
        lf.lfWeight = weight;
        lf.lfOutPrecision = OUT_CHARACTER_PRECIS;
        // The structure is zeroed and the last byte is left out of the copy, so a long name is cut
        // but still terminated.
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        return CreateFontIndirectA(&lf);
    }

    // The lit area of a picture: pixels that differ from `background`.
    RECT lit_area(const Surface& s, uint32_t background)
    {
        // The bounds start inside out, so the first lit pixel sets all four. If nothing is lit,
        // right and bottom stay -1. Both are inclusive here, unlike in a usual RECT.
        RECT r { s.width, s.height, -1, -1 };
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                if (s.at(x, y) != background) {
                    r = { std::min<LONG>(r.left, x), std::min<LONG>(r.top, y),
                        std::max<LONG>(r.right, x), std::max<LONG>(r.bottom, y) };
                }
        return r;
    }

    // A memory surface of w by h, filled black.
    struct Canvas {
        // Members are initialised in this order: the bitmap needs the context, and old can only be
        // had by selecting the bitmap.
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap;
        HGDIOBJ old;
        Canvas(int w, int h)
            : bitmap(CreateCompatibleBitmap(dc, w, h))
            , old(SelectObject(dc, bitmap))
        {
        }
        ~Canvas()
        {
            // A bitmap cannot be deleted while it is selected into a context, so the old one goes
            // back first.
            SelectObject(dc, old);
            DeleteObject(bitmap);
            DeleteDC(dc);
        }
        Surface picture() const { return orvex::headless::picture(dc); }
    };

    class Paint : public PlatformTest { };

    TEST_F(Paint, WindowPaintShowsFillStretchedPictureAndText)
    {
        HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
        HBITMAP picture = half_white_picture();
        HFONT font = make_font("Arial", -18, FW_BOLD);
        ASSERT_TRUE(picture && font && brush);
        handler() = [&](HWND w, UINT m, WPARAM, LPARAM, LRESULT* result) {
            if (m != WM_PAINT)
                return false;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            RECT r { 10, 10, 60, 40 };
            // The right and bottom edges are not part of the fill: (59, 39) is its last pixel and
            // (60, 40) keeps the background.
            FillRect(dc, &r, brush);
            HDC source = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(source, picture);
            // The same picture is shrunk twice: HALFTONE averages the source pixels under each
            // target pixel, while COLORONCOLOR drops some columns without mixing.
            SetStretchBltMode(dc, HALFTONE);
            StretchBlt(dc, 100, 100, 3, 3, source, 0, 0, 4, 4, SRCCOPY);
            SetStretchBltMode(dc, COLORONCOLOR);
            StretchBlt(dc, 110, 100, 3, 3, source, 0, 0, 4, 4, SRCCOPY);
            SelectObject(source, old);
            DeleteDC(source);
            SelectObject(dc, font);
            SetTextColor(dc, RGB(255, 255, 0));
            SetBkColor(dc, RGB(0, 0, 255));
            SetBkMode(dc, OPAQUE);
            TextOutA(dc, 200, 50, "Ag", 2);
            EndPaint(w, &ps);
            *result = 1;
            return true;
        };
        // The client area lies at (4, 23) on the screen, inside the frame and caption.
        HWND window = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300);
        ASSERT_TRUE(window);
        drain();
        Surface screen = orvex::headless::screen();
        auto at = [&](int x, int y) { return screen.at(x + 4, y + 23); };

        EXPECT_EQ(at(10, 10), red);
        EXPECT_EQ(at(59, 39), red);
        EXPECT_EQ(at(60, 40), black); // erased by the class brush
        EXPECT_EQ(at(9, 10), black);
        EXPECT_EQ(screen.at(0, 0), black); // the frame is not drawn

        // 4 columns onto 3: the middle one covers two thirds white, two thirds black.
        for (int y = 100; y < 103; ++y) {
            EXPECT_EQ(at(100, y), white);
            // Each target column spans 4/3 source columns. The middle one runs from 1.33 to 2.67
            // with the colour edge at 2, so it is half white and half black: 127.5, which may
            // round either way.
            EXPECT_TRUE(near(at(101, y), 0x808080)) << std::hex << at(101, y);
            EXPECT_EQ(at(102, y), black);
        }
        // Which source column is kept is left open; only a mixed colour would be wrong.
        EXPECT_TRUE(at(111, 100) == white || at(111, 100) == black);

        auto texts = orvex::headless::texts();
        ASSERT_EQ(texts.size(), 1u);
        const auto& t = texts[0];
        EXPECT_EQ(t.text, "Ag");
        EXPECT_EQ(t.face, "Arial");
        EXPECT_EQ(t.height, -18);
        EXPECT_EQ(t.weight, 700);
        EXPECT_EQ(t.color, RGB(255, 255, 0));
        EXPECT_EQ(t.bk_mode, OPAQUE);
        EXPECT_EQ(t.cells.left, 200);
        EXPECT_EQ(t.cells.top, 50);
        // The cell holds ascent and descent and is therefore taller than the em of 18; the range
        // leaves room for rounding.
        EXPECT_GE(t.cells.bottom - t.cells.top, 19);
        EXPECT_LE(t.cells.bottom - t.cells.top, 23);
        // The record keeps the face that was asked for, while font_info names the family that it
        // was resolved to.
        EXPECT_EQ(orvex::headless::font_info(t.font).family, "Liberation Sans");
        // The cells start exactly at the point, filled blue, with yellow glyphs inside.
        EXPECT_EQ(at(200, 50), blue);
        EXPECT_EQ(at(199, 50), black);
        EXPECT_EQ(at(200, 49), black);
        int yellow = 0;
        for (int y = 40; y < 90; ++y)
            for (int x = 190; x < 260; ++x) {
                // The scan reaches beyond the cell on each side, so a glyph or background spilling
                // out of it would be found. The tolerance of 8 counts solid glyph pixels and
                // leaves out edges blended with the blue.
                uint32_t p = at(x, y);
                bool inside = x >= t.cells.left && x < t.cells.right && y >= t.cells.top
                    && y < t.cells.bottom;
                if (!inside)
                    EXPECT_EQ(p, black) << x << "," << y;
                else if (near(p, 0xFFFF00, 8))
                    ++yellow;
            }
        EXPECT_GT(yellow, 20);

        auto fills = orvex::headless::fills();
        // Only the FillRect call counts as a fill; erasing the background and filling the text
        // cells do not.
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].color, RGB(255, 0, 0));
        EXPECT_EQ(fills[0].rect.right, 60);
        DestroyWindow(window);
        EXPECT_TRUE(DeleteObject(picture));
        EXPECT_TRUE(DeleteObject(font));
        EXPECT_TRUE(DeleteObject(brush));
    }

    TEST_F(Paint, StretchesClipToTheTargetAndRefuseOutsideSources)
    {
        HBITMAP picture = half_white_picture();
        HDC source = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(source, picture);
        Canvas whole(10, 10), shifted(10, 10), huge(10, 10);
        for (Canvas* c : { &whole, &shifted, &huge })
            SetStretchBltMode(c->dc, HALFTONE);
        ASSERT_TRUE(StretchBlt(whole.dc, 0, 0, 3, 3, source, 0, 0, 4, 4, SRCCOPY));
        // Moved left by one, the target loses its first column, and column 0 must be the grey one.
        // This holds only if the scale comes from the full width of 3 and not from the 2 columns
        // that remain visible.
        ASSERT_TRUE(StretchBlt(shifted.dc, -1, 0, 3, 3, source, 0, 0, 4, 4, SRCCOPY));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(shifted.picture().at(x, y), whole.picture().at(x + 1, y));
        // A target far larger than the surface costs only what is visible.
        ASSERT_TRUE(StretchBlt(huge.dc, 0, 0, 1 << 26, 1 << 26, source, 0, 0, 4, 4, SRCCOPY));
        // One source pixel covers 2^24 target pixels each way, so the whole visible part comes
        // from the white top-left pixel.
        EXPECT_EQ(huge.picture().at(9, 9), white);
        // The source is 4 wide, so starting at 2 it would end at 6, and starting at -1 it begins
        // outside; both are refused rather than clipped. A negative target width is refused too,
        // not mirrored.
        EXPECT_FALSE(StretchBlt(whole.dc, 0, 0, 3, 3, source, 2, 0, 4, 4, SRCCOPY));
        EXPECT_FALSE(StretchBlt(whole.dc, 0, 0, 3, 3, source, -1, 0, 4, 4, SRCCOPY));
        EXPECT_FALSE(StretchBlt(whole.dc, 0, 0, -3, 3, source, 0, 0, 4, 4, SRCCOPY));
        // The width of this rectangle does not fit in 32 bits, and the fill must still cover the
        // canvas. The text call after it has to succeed with a point just as extreme.
        RECT wild { INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX };
        EXPECT_TRUE(FillRect(whole.dc, &wild, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH))));
        EXPECT_EQ(whole.picture().at(5, 5), 0x808080u);
        EXPECT_TRUE(TextOutA(whole.dc, INT32_MAX, INT32_MIN, "x", 1));
        SelectObject(source, old);
        DeleteDC(source);
        DeleteObject(picture);
    }

    TEST_F(Paint, TransparentTextSitsInItsCellBelowThePoint)
    {
        Canvas canvas(120, 80);
        HFONT font = make_font("Arial", -18, FW_BOLD);
        SelectObject(canvas.dc, font);
        SetBkMode(canvas.dc, TRANSPARENT);
        SetTextColor(canvas.dc, RGB(255, 255, 255));
        ASSERT_TRUE(TextOutA(canvas.dc, 20, 30, "H", 1));
        // The point is the top of the cell, not the baseline. With an ascent of 16 the baseline
        // lies near 30 + 16 = 46, and a cap height of 13 puts the top of the letter near 33, in
        // the middle of the ranges below.
        RECT lit = lit_area(canvas.picture(), black);
        // Cap height of an 18-pixel face is about 13 pixels, its ascent about 16.
        EXPECT_GE(lit.left, 20);
        EXPECT_LE(lit.left, 23);
        EXPECT_GE(lit.top, 31);
        EXPECT_LE(lit.top, 36);
        EXPECT_GE(lit.bottom, 44);
        EXPECT_LE(lit.bottom, 47);
        auto t = orvex::headless::texts().at(0);
        EXPECT_EQ(t.bk_mode, TRANSPARENT);
        // The font has to leave the context before it can be deleted, and the canvas lives until
        // the end of the test.
        SelectObject(canvas.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
    }

    TEST_F(Paint, InvalidUtf8IsDrawnAsWindows1252)
    {
        HFONT font = make_font("Arial", -14, FW_BOLD);
        // The left strings are not valid UTF-8: \xE9 announces two more bytes that never come, and
        // \x80, \x93 and \x94 are continuation bytes without a lead. Each must draw exactly like
        // the UTF-8 string beside it.
        struct Case {
            const char* cp1252;
            const char* utf8;
        } cases[] = { { "caf\xE9", "caf\xC3\xA9" }, { "\x80 5", "\xE2\x82\xAC 5" },
            { "\x93Hi\x94", "\xE2\x80\x9CHi\xE2\x80\x9D" } };
        for (const Case& c : cases) {
            Canvas a(100, 30), b(100, 30);
            for (Canvas* canvas : { &a, &b }) {
                SelectObject(canvas->dc, font);
                SetBkMode(canvas->dc, TRANSPARENT);
                SetTextColor(canvas->dc, RGB(255, 255, 255));
            }
            TextOutA(a.dc, 2, 2, c.cp1252, static_cast<int>(std::strlen(c.cp1252)));
            TextOutA(b.dc, 2, 2, c.utf8, static_cast<int>(std::strlen(c.utf8)));
            EXPECT_EQ(a.picture().pixels, b.picture().pixels) << c.utf8;
            // Two blank pictures would be equal as well; lit_area gives -1 for those, so this
            // shows that text was drawn.
            EXPECT_GT(lit_area(a.picture(), black).right, 10);
            SelectObject(a.dc, GetStockObject(SYSTEM_FONT));
            SelectObject(b.dc, GetStockObject(SYSTEM_FONT));
        }
        DeleteObject(font);
    }

    struct TempDir {
        // The process id keeps test programs that run at the same time out of each other's
        // directory.
        fs::path path = fs::temp_directory_path() / ("orvex-platform-" + std::to_string(getpid()));
        fs::path before = fs::current_path();
        TempDir()
        {
            fs::create_directories(path);
            fs::current_path(path);
        }
        ~TempDir()
        {
            // The old directory, saved before the constructor changed it, is restored first so
            // that the process does not stand in the one being removed.
            fs::current_path(before);
            fs::remove_all(path);
        }
    };

    TEST_F(Paint, FacesComeFromAddedFilesFirstThenFontconfig)
    {
        // A bold request finds a real bold file, so nothing is thickened. Medium weight resolves
        // to the regular file.
        HFONT bold = make_font("Arial", -14, FW_BOLD);
        HFONT medium = make_font("Arial", -72, FW_MEDIUM);
        auto b = orvex::headless::font_info(bold), m = orvex::headless::font_info(medium);
        EXPECT_NE(b.file.find("LiberationSans-Bold"), std::string::npos) << b.file;
        EXPECT_FALSE(b.synthetic_bold);
        EXPECT_NE(m.file.find("LiberationSans-Regular"), std::string::npos) << m.file;
        EXPECT_EQ(m.em_pixels, 72);
        // A positive height is the cell height.
        HFONT cell = make_font("Arial", 30, FW_NORMAL);
        EXPECT_NEAR(orvex::headless::font_info(cell).cell_height, 30, 1);

        EXPECT_EQ(AddFontResourceA("no such font.ttf"), 0);
        TempDir dir;
        // The copy's file name has nothing to do with the family inside it. Fonts are matched by
        // that family, without regard to case, and the odd name only serves to tell the copy from
        // the system's file.
        fs::copy_file("/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
            "digital-7 (mono).ttf");
        // Made before its file is added, as the jukebox makes its digit font: it takes
        // the added face once the file is there.
        HFONT early = make_font("liberation mono", -72, FW_BOLD);
        // Asking here resolves the font once, so the check after adding the file also shows that
        // an earlier answer does not stick.
        EXPECT_NE(
            fs::path(orvex::headless::font_info(early).file).filename(), "digital-7 (mono).ttf");
        EXPECT_EQ(AddFontResourceA("digital-7 (mono).ttf"), 1);
        EXPECT_EQ(
            fs::path(orvex::headless::font_info(early).file).filename(), "digital-7 (mono).ttf");
        HFONT added = make_font("liberation mono", -72, FW_BOLD);
        auto a = orvex::headless::font_info(added);
        EXPECT_EQ(fs::path(a.file).filename(), "digital-7 (mono).ttf");
        EXPECT_EQ(a.family, "Liberation Mono");
        EXPECT_TRUE(a.synthetic_bold); // the file holds only the regular face
        for (HFONT f : { bold, medium, cell, early, added })
            EXPECT_TRUE(DeleteObject(f));
        // Gone again, so that the next test starts from the system's faces alone.
        EXPECT_TRUE(RemoveFontResourceA("digital-7 (mono).ttf"));
        // One removal undoes the one addition, so a second finds nothing to remove.
        EXPECT_FALSE(RemoveFontResourceA("digital-7 (mono).ttf"));
    }

    TEST_F(Paint, DeviceIndependentBitmapsInEveryRowForm)
    {
        // Top-left red, top-right green, bottom-left blue, bottom-right white.
        struct Case {
            const char* name;
            int bpp;
            int height; // negative: top-down rows
            std::vector<uint32_t> palette;
            // Each row is padded to a multiple of 4 bytes: two 24-bit pixels take 6 bytes and 2 of
            // padding. With a positive height the bottom row comes first.
            std::vector<uint8_t> bits;
            // In the order top-left, top-right, bottom-left, bottom-right, whatever the row order
            // of the bits.
            uint32_t expected[4];
        };
        std::vector<uint32_t> grey(256);
        for (uint32_t i = 0; i < 256; ++i)
            grey[i] = i * 0x010101;
        // Pixels within a byte run from the high bits down: at 4 bits, 0x23 is entry 2 then 3,
        // blue then white; at 1 bit, 0x80 is white then black. The 16-bit values are little-endian
        // with 5 bits a channel: 00 7C is 0x7C00, full red, and its 31 must widen to 255, not 248.
        const Case cases[] = {
            { "24 bottom-up", 24, 2, {},
                { 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0, 0 },
                { red, green, blue, white } },
            { "24 top-down", 24, -2, {},
                { 0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0 },
                { red, green, blue, white } },
            { "32 bottom-up", 32, 2, {},
                { 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF },
                { red, green, blue, white } },
            { "8 palette", 8, 2, { red, green, blue, white }, { 2, 3, 0, 0, 0, 1, 0, 0 },
                { red, green, blue, white } },
            { "8 grey", 8, 2, grey, { 0xC0, 0xFF, 0, 0, 0x40, 0x80, 0, 0 },
                { 0x404040, 0x808080, 0xC0C0C0, white } },
            { "4 palette", 4, 2, { red, green, blue, white }, { 0x23, 0, 0, 0, 0x01, 0, 0, 0 },
                { red, green, blue, white } },
            { "1 mono", 1, 2, { black, white }, { 0x80, 0, 0, 0, 0x40, 0, 0, 0 },
                { black, white, white, black } },
            { "16 555", 16, 2, {}, { 0x1F, 0x00, 0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03 },
                { red, green, blue, white } },
        };
        for (const Case& c : cases) {
            DibInfo dib(2, c.height, c.bpp, c.palette);
            if (c.palette.size() == 256)
                dib.header().biClrUsed = 0; // a full palette, as image libraries hand it
            HBITMAP bitmap = make_dib(dib, c.bits);
            ASSERT_TRUE(bitmap) << c.name;
            Surface s = orvex::headless::picture(bitmap);
            ASSERT_EQ(s.width, 2);
            // A negative height only tells the row order; the bitmap itself has the positive
            // height.
            ASSERT_EQ(s.height, 2);
            EXPECT_EQ(s.at(0, 0), c.expected[0]) << c.name;
            EXPECT_EQ(s.at(1, 0), c.expected[1]) << c.name;
            EXPECT_EQ(s.at(0, 1), c.expected[2]) << c.name;
            EXPECT_EQ(s.at(1, 1), c.expected[3]) << c.name;
            BITMAP bm {};
            EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), int(sizeof bm));
            EXPECT_EQ(bm.bmWidth, 2);
            EXPECT_EQ(bm.bmHeight, 2);
            // The bitmap reports 32 bits a pixel whatever depth it was made from.
            EXPECT_EQ(bm.bmBitsPixel, 32);
            DeleteObject(bitmap);
        }
    }

    TEST_F(Paint, UnreadableBitmapHeadersAreRefused)
    {
        // There are only 64 bytes of pixels, so the huge case has to be turned down from its
        // header, before any pixel is read.
        std::vector<uint8_t> bits(64, 0);
        struct Case {
            const char* name;
            int w, h, bpp;
            DWORD size;
        } cases[] = { { "7 bits", 2, 2, 7, 40 }, { "no width", 0, 2, 24, 40 },
            { "huge", 1 << 20, 1 << 20, 24, 40 }, { "core header", 2, 2, 24, 12 } };
        for (const Case& c : cases) {
            DibInfo dib(c.w, c.h, c.bpp);
            dib.header().biSize = c.size;
            EXPECT_EQ(make_dib(dib, bits), nullptr) << c.name;
        }
        DibInfo rle(2, 2, 8, { red });
        rle.header().biCompression = 1; // BI_RLE8
        EXPECT_EQ(make_dib(rle, bits), nullptr);
        // This header is readable as it stands; only DIB_PAL_COLORS, which makes the palette a
        // list of indices instead of colours, leads to the refusal.
        DibInfo pal(2, 2, 8, { red });
        EXPECT_EQ(CreateDIBitmap(
                      nullptr, &pal.header(), CBM_INIT, bits.data(), pal.info(), DIB_PAL_COLORS),
            nullptr);
        EXPECT_EQ(CreateDIBitmap(nullptr, nullptr, CBM_INIT, bits.data(), nullptr, DIB_RGB_COLORS),
            nullptr);
    }

    TEST_F(Paint, BitmapFilesLoadScaledByAreaAveraging)
    {
        TempDir dir;
        SDL_Surface* file = SDL_CreateRGBSurfaceWithFormat(0, 4, 2, 24, SDL_PIXELFORMAT_BGR24);
        ASSERT_TRUE(file);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                std::memset(static_cast<uint8_t*>(file->pixels) + y * file->pitch + x * 3,
                    x < 2 ? 0xFF : 0, 3);
        ASSERT_EQ(SDL_SaveBMP(file, "skin5.bmp"), 0);
        SDL_FreeSurface(file);

        auto* scaled = reinterpret_cast<HBITMAP>(
            LoadImageA(nullptr, "skin5.bmp", IMAGE_BITMAP, 3, 1, LR_LOADFROMFILE));
        ASSERT_TRUE(scaled);
        Surface s = orvex::headless::picture(scaled);
        ASSERT_EQ(s.width, 3);
        ASSERT_EQ(s.height, 1);
        // Shrinking 4 by 2 to 3 by 1 averages with no stretch mode set: the two rows are alike,
        // and the columns come out white, grey and black as in the stretch test.
        EXPECT_EQ(s.at(0, 0), white);
        EXPECT_TRUE(near(s.at(1, 0), 0x808080));
        EXPECT_EQ(s.at(2, 0), black);

        // A size of 0 by 0 keeps the size of the file.
        auto* same = reinterpret_cast<HBITMAP>(
            LoadImageA(nullptr, "skin5.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        ASSERT_TRUE(same);
        EXPECT_EQ(orvex::headless::picture(same).width, 4);

        EXPECT_EQ(
            LoadImageA(nullptr, "missing.bmp", IMAGE_BITMAP, 1024, 768, LR_LOADFROMFILE), nullptr);
        EXPECT_EQ(LoadImageA(nullptr, "skin5.bmp", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
        // The junk starts with the two letters of a real bitmap file, so it must be refused for
        // what follows them.
        std::FILE* junk = std::fopen("junk.bmp", "wb");
        std::fputs("BM not really a bitmap", junk);
        std::fclose(junk);
        EXPECT_EQ(LoadImageA(nullptr, "junk.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
        DeleteObject(scaled);
        DeleteObject(same);
    }

    TEST_F(Paint, WindowsPathsGoThroughThePathMapping)
    {
        TempDir dir;
        // Drive C is mapped to the temporary directory. The files are Skins/skin5.bmp and
        // Skins/Digital.ttf, while the calls spell them in other cases, so the lookup has to
        // ignore case.
        setenv("ORVEX_DRIVE_C", dir.path.c_str(), 1);
        fs::create_directories("Skins");
        SDL_Surface* file = SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 24, SDL_PIXELFORMAT_BGR24);
        ASSERT_EQ(SDL_SaveBMP(file, "Skins/skin5.bmp"), 0);
        SDL_FreeSurface(file);
        fs::copy_file(
            "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf", "Skins/Digital.ttf");
        HANDLE skin
            = LoadImageA(nullptr, "C:\\SKINS\\SKIN5.BMP", IMAGE_BITMAP, 4, 4, LR_LOADFROMFILE);
        EXPECT_TRUE(skin);
        EXPECT_EQ(AddFontResourceA("C:\\skins\\digital.TTF"), 1);
        // Spelled differently from the call that added it, the path must still lead to the same
        // font.
        EXPECT_TRUE(RemoveFontResourceA("C:\\SKINS\\DIGITAL.ttf"));
        // Later tests must not map drive C to a directory that is about to be removed.
        unsetenv("ORVEX_DRIVE_C");
        DeleteObject(reinterpret_cast<HBITMAP>(skin));
    }

    TEST_F(Paint, ScreenAndSurfacesSaveAsPng)
    {
        Canvas canvas(5, 3);
        RECT r { 1, 1, 3, 2 };
        FillRect(canvas.dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        TempDir dir;
        ASSERT_TRUE(orvex::headless::save_png(canvas.picture(), "canvas.png"));
        SDL_RWops* in = SDL_RWFromFile("canvas.png", "rb");
        ASSERT_TRUE(in);
        uint8_t head[24];
        ASSERT_EQ(SDL_RWread(in, head, 1, sizeof head), sizeof head);
        SDL_RWclose(in);
        EXPECT_EQ(std::memcmp(head, "\x89PNG\r\n\x1a\n", 8), 0);
        // After the 8-byte signature come the length and name of the first chunk, 4 bytes each,
        // then width and height as big-endian 32-bit numbers. Their low bytes are at 19 and 23.
        EXPECT_EQ(head[19], 5); // width
        EXPECT_EQ(head[23], 3); // height
        // The pixel check runs only where the convert command is installed and is passed over
        // elsewhere.
        if (std::system("command -v convert >/dev/null") == 0) {
            // ImageMagick reads it back pixel for pixel.
            ASSERT_EQ(std::system("convert canvas.png -depth 8 rgb:canvas.rgb"), 0);
            EXPECT_EQ(fs::file_size("canvas.rgb"), 45u);
            std::FILE* raw = std::fopen("canvas.rgb", "rb");
            uint8_t px[45];
            ASSERT_EQ(std::fread(px, 1, 45, raw), 45u);
            std::fclose(raw);
            // The fill covers x 1 and 2 of row 1. Pixel (1, 1) starts at byte (5 + 1) * 3 = 18 and
            // is white; (3, 1) at byte 24 is the first one past the right edge.
            EXPECT_EQ(px[(1 * 5 + 1) * 3], 0xFF);
            EXPECT_EQ(px[(1 * 5 + 3) * 3], 0x00);
        }
        EXPECT_FALSE(orvex::headless::save_png(Surface(), "empty.png"));
    }

    TEST_F(Paint, RecordsOfALongRunKeepTheNewest)
    {
        Canvas canvas(1, 1);
        HBRUSH brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        constexpr int paints = 200000;
        for (int i = 0; i < paints; ++i) {
            // The right edge numbers the fills, so the last record can be told from the others: it
            // must hold 199999.
            RECT r { 0, 0, i, 1 };
            FillRect(canvas.dc, &r, brush);
        }
        auto fills = orvex::headless::fills();
        // The bounds are wide because only a limit on the record is required, not an exact length.
        EXPECT_LT(fills.size(), 70000u);
        EXPECT_GT(fills.size(), 30000u);
        EXPECT_EQ(fills.back().rect.right, paints - 1);
    }

    TEST_F(Paint, MessageBoxesAreRecordedAndAnswered)
    {
        // The call returns at once with the answer for MB_OK, so a test never waits for a user.
        EXPECT_EQ(MessageBoxA(nullptr, "err", "1", MB_OK), IDOK);
        EXPECT_EQ(MessageBoxA(nullptr, "", "C:\\MUSIC\\a\xE9\\cover.jpg", MB_OK), IDOK);
        auto boxes = orvex::headless::message_boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].text, "err");
        EXPECT_EQ(boxes[0].caption, "1");
        // The caption is kept byte for byte; the lone \xE9 is not converted to UTF-8.
        EXPECT_EQ(boxes[1].caption, "C:\\MUSIC\\a\xE9\\cover.jpg");
    }

} // namespace
} // namespace platform_test
