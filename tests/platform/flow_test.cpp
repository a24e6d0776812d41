// A program shaped like the jukebox, run on the headless backend: a full-screen main
// window painted from a back buffer over a skin, a child panel showing typed digits, keys,
// a one-second timer, a notification posted from another thread, and Escape ending it.
#include <SDL.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "fixture.h"

namespace platform_test {
namespace {

    struct Program {
        HWND main = nullptr, panel = nullptr;
        HDC skin_dc = nullptr, temp_dc = nullptr;
        HFONT title_font = nullptr, digit_font = nullptr;
        std::string display;
        int finished = 0;
    };
    Program* program = nullptr;

    constexpr UINT finish_message = WM_APP + 1;

    LRESULT main_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        Program& p = *program;
        switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            if (!p.temp_dc) {
                p.temp_dc = CreateCompatibleDC(dc);
                SelectObject(p.temp_dc, CreateCompatibleBitmap(dc, 1024, 768));
            }
            if (p.skin_dc)
                BitBlt(p.temp_dc, 0, 0, 1024, 768, p.skin_dc, 0, 0, SRCCOPY);
            SetTextColor(p.temp_dc, RGB(255, 255, 0));
            SetBkMode(p.temp_dc, TRANSPARENT);
            SelectObject(p.temp_dc, p.title_font);
            TextOutA(p.temp_dc, 52, 196, "Song", 4);
            BitBlt(dc, 0, 0, 1024, 768, p.temp_dc, 0, 0, SRCCOPY);
            EndPaint(w, &ps);
            UpdateWindow(p.panel);
            return 1;
        }
        case WM_KEYDOWN:
            if (wp >= static_cast<WPARAM>(VK_NUMPAD0) && wp <= static_cast<WPARAM>(VK_NUMPAD9)) {
                if (p.display.size() >= 4)
                    p.display.clear();
                p.display += static_cast<char>('0' + wp - VK_NUMPAD0);
                InvalidateRect(p.panel, nullptr, TRUE);
            } else if (wp == static_cast<WPARAM>(VK_ESCAPE)) {
                DestroyWindow(w);
            }
            return 0;
        case WM_TIMER:
            mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 40, 40, 0, 0);
            Sleep(40);
            mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, 40, 40, 0, 0);
            SetTimer(p.main, 1, 1000, nullptr);
            return 1;
        case finish_message:
            ++p.finished;
            InvalidateRect(w, nullptr, FALSE);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(w, m, wp, lp);
        }
    }

    LRESULT panel_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
    {
        Program& p = *program;
        if (m != WM_PAINT)
            return DefWindowProcA(w, m, wp, lp);
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT client;
        GetClientRect(w, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 0, 0));
        SelectObject(dc, p.digit_font);
        TextOutA(dc, 30, 10, p.display.c_str(), static_cast<int>(p.display.size()));
        EndPaint(w, &ps);
        if (p.display.size() >= 4) {
            Sleep(800);
            p.display.clear();
            InvalidateRect(w, nullptr, FALSE);
        }
        return 1;
    }

    ATOM register_class(const char* name, WNDPROC proc)
    {
        WNDCLASSA wc {};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hIcon = LoadIconA(wc.hInstance, MAKEINTRESOURCEA(234));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszMenuName = "Files";
        wc.lpszClassName = name;
        return RegisterClassA(&wc);
    }

    HFONT font(const char* face, LONG height)
    {
        LOGFONTA lf {};
        lf.lfHeight = height;
        lf.lfWeight = FW_BOLD;
        lf.lfOutPrecision = OUT_CHARACTER_PRECIS;
        std::strcpy(lf.lfFaceName, face);
        return CreateFontIndirectA(&lf);
    }

    // Red pixels inside the panel's client area on the screen.
    int red_in_panel(const orvex::Surface& screen, POINT origin)
    {
        int red = 0;
        for (int y = origin.y; y < origin.y + 94; ++y)
            for (int x = origin.x; x < origin.x + 194; ++x)
                red += (screen.at(x, y) & 0xFF0000) > 0x800000 && (screen.at(x, y) & 0xFFFF) == 0;
        return red;
    }

    class Flow : public PlatformTest { };

    TEST_F(Flow, JukeboxShapedProgramRunsToItsEnd)
    {
        Program p;
        program = &p;
        static bool registered
            = register_class("FlowMain", main_proc) && register_class("Preview", panel_proc);
        ASSERT_TRUE(registered);
        EXPECT_EQ(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(234)), nullptr);
        p.title_font = font("Arial", -18);
        p.digit_font = font("Arial", -72);

        p.main = CreateWindowExA(0, "FlowMain", "FlowMain", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
            0, 0, 1024, 848, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_TRUE(p.main);
        InvalidateRect(p.main, nullptr, FALSE);
        ShowWindow(p.main, SW_SHOW);
        POINT where { 0, 0 };
        ClientToScreen(p.main, &where);
        SetWindowPos(p.main, HWND_TOPMOST, -where.x, -where.y, 1064, 848, SWP_SHOWWINDOW);
        UpdateWindow(p.main);
        p.panel = CreateWindowExA(0, "Preview", "FlowMain", WS_CHILD | WS_DLGFRAME, 412, 140, 200,
            100, p.main, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_TRUE(p.panel);
        ShowWindow(p.panel, SW_SHOW);

        // The skin: a small green picture scaled up to the screen.
        std::string skin = (std::filesystem::temp_directory_path()
            / ("flow-skin-" + std::to_string(getpid()) + ".bmp"))
                               .string();
        SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 24, SDL_PIXELFORMAT_BGR24);
        SDL_FillRect(picture, nullptr, SDL_MapRGB(picture->format, 0, 160, 0));
        ASSERT_EQ(SDL_SaveBMP(picture, skin.c_str()), 0);
        SDL_FreeSurface(picture);
        HBITMAP skin_bmp = reinterpret_cast<HBITMAP>(
            LoadImageA(nullptr, skin.c_str(), IMAGE_BITMAP, 1024, 768, LR_LOADFROMFILE));
        std::filesystem::remove(skin);
        ASSERT_TRUE(skin_bmp);
        p.skin_dc = CreateCompatibleDC(nullptr);
        SelectObject(p.skin_dc, skin_bmp);
        EXPECT_EQ(FindWindowA("Shell_TrayWnd", ""), nullptr);
        InvalidateRect(p.main, nullptr, FALSE);
        ShowCursor(FALSE);
        SetFocus(p.main);
        SetTimer(p.main, 1, 1000, nullptr);

        orvex::headless::key(VK_NUMPAD0);
        orvex::headless::key(VK_NUMPAD5, true);
        orvex::headless::key(VK_NUMPAD5, false);
        orvex::headless::key(VK_NUMPAD1);
        drain();
        orvex::Surface screen = orvex::headless::screen();
        EXPECT_EQ(screen.at(0, 0), 0x00A000u); // the skin fills the screen
        EXPECT_EQ(screen.at(1023, 767), 0x00A000u);
        POINT panel_origin { 0, 0 };
        ClientToScreen(p.panel, &panel_origin);
        EXPECT_EQ(screen.at(panel_origin.x, panel_origin.y), 0u);
        EXPECT_GT(red_in_panel(screen, panel_origin), 100);
        EXPECT_EQ(p.display, "051");
        bool yellow = false;
        for (int y = 196; y < 218; ++y)
            for (int x = 52; x < 100; ++x)
                yellow |= (screen.at(x, y) & 0xFFFF00) == 0xFFFF00;
        EXPECT_TRUE(yellow);

        // The fourth digit shows the code, waits 800 ms, and clears the panel.
        orvex::headless::key(VK_NUMPAD2);
        drain();
        EXPECT_EQ(orvex::headless::sleeps(), std::vector<DWORD> { 800 });
        EXPECT_EQ(p.display, "");
        EXPECT_EQ(red_in_panel(orvex::headless::screen(), panel_origin), 0);

        // The one-second timer: a click at the top-left corner, and the timer set again.
        orvex::headless::make_timers_due();
        EXPECT_EQ(drain(), std::vector<UINT> { WM_TIMER });
        auto clicks = orvex::headless::mouse_events();
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_EQ(clicks[0].flags, MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN);
        EXPECT_EQ(orvex::headless::sleeps(), (std::vector<DWORD> { 800, 40 }));
        EXPECT_EQ(drain(), std::vector<UINT> {});

        // The end of a song, told from the host's thread, then Escape.
        std::thread host([&] { PostMessageA(p.main, finish_message, 0, 0); });
        host.join();
        orvex::headless::key(VK_ESCAPE);
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        EXPECT_EQ(m.wParam, 0);
        EXPECT_EQ(p.finished, 1);
        EXPECT_FALSE(IsWindow(p.main));
        EXPECT_FALSE(IsWindow(p.panel));
        EXPECT_FALSE(orvex::headless::cursor_visible());
        program = nullptr;
    }

} // namespace
} // namespace platform_test
