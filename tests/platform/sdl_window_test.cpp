// The SDL backend on a real X server: a full-screen window, scaled with its aspect kept,
// looked at through a screenshot, and keys typed with xdotool.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixture.h"
#include "x_error.h"

namespace platform_test {
namespace {

    struct Shot {
        int width = 0, height = 0;
        std::vector<uint8_t> rgb;
        uint32_t at(int x, int y) const
        {
            const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    };

    Shot screenshot(const char* png)
    {
        Shot shot;
        std::string take = std::string("import -window root ") + png;
        std::string raw = std::string("convert ") + png + " -depth 8 rgb:shot.rgb";
        if (std::system(take.c_str()) != 0 || std::system(raw.c_str()) != 0)
            return shot;
        std::ifstream in("shot.rgb", std::ios::binary);
        shot.rgb.assign(std::istreambuf_iterator<char>(in), {});
        shot.width = 1280;
        shot.height = static_cast<int>(shot.rgb.size() / 3 / 1280);
        return shot;
    }

    // Runs the loop for a while (a timer ends it), collecting key-downs.
    std::vector<WPARAM> run_for(HWND window, UINT ms, bool until_escape = false)
    {
        std::vector<WPARAM> keys;
        SetTimer(window, 99, ms, nullptr);
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0)) {
            if (m.message == WM_TIMER && m.wParam == 99)
                break;
            // xdotool toggles NumLock around keypad keys; those presses are real too.
            if (m.message == WM_KEYDOWN && m.wParam != static_cast<WPARAM>(VK_NUMLOCK)) {
                keys.push_back(m.wParam);
                if (until_escape && m.wParam == static_cast<WPARAM>(VK_ESCAPE))
                    break;
            }
            DispatchMessageA(&m);
        }
        KillTimer(window, 99);
        return keys;
    }

    // Shows a message box as a user meets it: waits for it on the screen, takes a
    // screenshot, presses Return, and again while the box stays (a key may come before
    // the box has the keyboard). True when the box was seen and closed. The deadline is
    // for a loaded machine.
    bool answer_message_box(
        const char* text, const char* caption, const char* title_pattern, const char* shot)
    {
        std::atomic<bool> seen { false }, closed { false };
        std::thread user([&] {
            std::string find = std::string("xdotool search --onlyvisible --name '") + title_pattern
                + "' >/dev/null 2>&1";
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!closed && std::chrono::steady_clock::now() < give_up) {
                if (std::system(find.c_str()) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                if (!seen.exchange(true))
                    std::system((std::string("import -window root ") + shot).c_str());
                std::system("xdotool key Return");
                for (int i = 0; i < 100 && !closed; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        int answer = MessageBoxA(nullptr, text, caption, MB_OK);
        closed = true;
        user.join();
        return seen && answer == IDOK;
    }

    // The box the jukebox shows when it cannot start, with no window of its own yet.
    TEST(SdlWindow, MessageBoxWithoutWindowClosesWithReturn)
    {
        EXPECT_TRUE(answer_message_box("err", "1", "^1$", "message_box.png"));
    }

    TEST(SdlWindow, FullScreenPictureScaledWithAspectKeptAndRealKeys)
    {
        static bool registered = [] {
            WNDCLASSA wc {};
            wc.lpfnWndProc = test_proc;
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            wc.lpszClassName = class_name;
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        handler() = [&](HWND w, UINT m, WPARAM, LPARAM, LRESULT* result) {
            if (m != WM_PAINT)
                return false;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            RECT left { 0, 0, 512, 768 }, right { 512, 0, 1024, 768 }, mark { 100, 100, 200, 200 };
            FillRect(dc, &left, red);
            FillRect(dc, &right, blue);
            FillRect(dc, &mark, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            SetTextColor(dc, RGB(255, 255, 0));
            SetBkMode(dc, TRANSPARENT);
            TextOutA(dc, 600, 300, "Orvex 0512", 10);
            EndPaint(w, &ps);
            *result = 1;
            return true;
        };
        HWND window = CreateWindowExA(0, class_name, "Orvex test", WS_POPUP, 0, 0, 1024, 768,
            nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(window);
        ShowWindow(window, SW_SHOW);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 1024, 768, SWP_SHOWWINDOW);
        SetFocus(window);
        EXPECT_EQ(ShowCursor(FALSE), -1);
        // 1024 by 768 onto 1280 by 1024: scale 1.25, bars of 32 rows above and below.
        Shot shot;
        auto at = [&](int x, int y) { return shot.at(int(x * 1.25), 32 + int(y * 1.25)); };
        // Until the window is on the screen, at most 30 s on a loaded machine.
        for (int tries = 0; tries < 60; ++tries) {
            run_for(window, 500);
            shot = screenshot("sdl_window.png");
            if (shot.width == 1280 && shot.height == 1024 && at(150, 150) == 0xFFFFFFu)
                break;
        }
        ASSERT_EQ(shot.width, 1280);
        ASSERT_EQ(shot.height, 1024);
        EXPECT_EQ(shot.at(640, 10), 0u);
        EXPECT_EQ(shot.at(640, 1013), 0u);
        EXPECT_EQ(at(20, 20), 0xFF0000u);
        EXPECT_EQ(at(1000, 740), 0x0000FFu);
        EXPECT_EQ(at(150, 150), 0xFFFFFFu);
        EXPECT_EQ(at(90, 150), 0xFF0000u);
        EXPECT_EQ(at(210, 150), 0xFF0000u);
        int yellow = 0;
        for (int y = 300; y < 325; ++y)
            for (int x = 600; x < 760; ++x)
                yellow += (at(x, y) & 0xFFFF00) == 0xFFFF00
                    || (at(x, y) >> 16 > 0xC0 && ((at(x, y) >> 8) & 0xFF) > 0xC0);
        EXPECT_GT(yellow, 50);

        if (std::system("command -v xdotool >/dev/null") == 0) {
            ASSERT_EQ(
                std::system(
                    "xdotool key KP_0 KP_5 KP_1 KP_2 KP_Subtract KP_Add KP_Decimal 7 a s r Escape"),
                0);
            std::vector<WPARAM> keys = run_for(window, 30000, true);
            std::vector<WPARAM> want { VK_NUMPAD0, VK_NUMPAD5, VK_NUMPAD1, VK_NUMPAD2, VK_SUBTRACT,
                VK_ADD, VK_DECIMAL, '7', 'A', 'S', 'R', VK_ESCAPE };
            EXPECT_EQ(keys, want);
        }
        // An X error, as a request on a box window the server has just destroyed gives,
        // is said on stderr and the program goes on (Xlib's own handler ends it).
        testing::internal::CaptureStderr();
        EXPECT_TRUE(send_to_missing_window());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("orvex: X error 3 (BadWindow"),
            std::string::npos);
        // A box over the full-screen window, as for a cover that cannot be read.
        EXPECT_TRUE(answer_message_box(
            "err", "C:\\MUSIC\\Album\\cover.jpg", "cover.jpg$", "box_over_window.png"));
        DestroyWindow(window);
        DeleteObject(red);
        DeleteObject(blue);
    }

} // namespace
} // namespace platform_test
