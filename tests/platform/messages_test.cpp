// The message queue: what comes first, painting when nothing else waits, timers, posts
// from other threads, window geometry and the end of a window.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace platform_test {
namespace {

    // The tests drive the platform through Win32 calls and look at the outcome from two sides:
    // what drain() or GetMessageA takes from the queue, and what test_proc logged, which includes
    // messages sent past the queue. Taking a message changes the queue, so the steps inside a test
    // build on each other and their order matters.
    class Messages : public PlatformTest { };

    TEST_F(Messages, PaintComesOnlyWhenTheQueueIsOtherwiseEmpty)
    {
        HWND window = make_window(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
        ASSERT_TRUE(window);
        // The order of arrival is post, key, post, but both posts come out before the key: posted
        // messages outrank input, and input outranks painting.
        PostMessageA(window, WM_APP, 1, 0);
        orvex::headless::key('A');
        PostMessageA(window, WM_APP, 2, 0);
        EXPECT_EQ(drain(), (std::vector<UINT> { WM_APP, WM_APP, WM_KEYDOWN, WM_PAINT }));
        // DefWindowProcA validated it: no further paint until asked for.
        EXPECT_EQ(drain(), std::vector<UINT> {});
        // Two invalidations before a paint merge into one WM_PAINT, while the record keeps both
        // calls with their own erase flag. The invalidation that comes with creating the window is
        // not in that record.
        InvalidateRect(window, nullptr, FALSE);
        InvalidateRect(window, nullptr, TRUE);
        EXPECT_EQ(drain(), std::vector<UINT> { WM_PAINT });
        auto asked = orvex::headless::invalidates();
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_FALSE(asked[0].erase);
        EXPECT_TRUE(asked[1].erase);
    }

    TEST_F(Messages, UpdateWindowPaintsAtOnceOnlyWhenNeeded)
    {
        HWND window = make_window(WS_POPUP, 0, 0, 100, 100);
        // Counted in the log because UpdateWindow sends WM_PAINT straight to the procedure, where
        // drain() cannot see it.
        auto paints = [] { return std::count_if(log().begin(), log().end(), [](const Logged& l) { return l.message == WM_PAINT; }); };
        UpdateWindow(window);
        EXPECT_EQ(paints(), 0);  // hidden windows are not painted
        EXPECT_EQ(drain(), std::vector<UINT> {});
        // Showing the window makes its client area invalid, so the first UpdateWindow paints;
        // DefWindowProcA then validates it and the second finds nothing to do.
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        EXPECT_EQ(paints(), 1);
        UpdateWindow(window);
        EXPECT_EQ(paints(), 1);
        EXPECT_EQ(drain(), std::vector<UINT> {});
    }

    TEST_F(Messages, TimersRepeatAndSettingOneAgainReplacesIt)
    {
        HWND window = make_window(WS_POPUP, 0, 0, 10, 10);
        ASSERT_EQ(SetTimer(window, 1, 10, nullptr), 1u);
        ASSERT_EQ(SetTimer(window, 2, 40, nullptr), 2u);
        // If the first 10 ms setting survived, timer 1 would fire before timer 2 and wParam below
        // would be 1.
        ASSERT_EQ(SetTimer(window, 1, 100000, nullptr), 1u);  // timer 1 is now far off
        MSG m;
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
        EXPECT_EQ(m.message, WM_TIMER);
        EXPECT_EQ(m.hwnd, window);
        EXPECT_EQ(m.wParam, 2);
        // The clock starts after SetTimer, so a little of the 40 ms may have passed already; 35
        // allows for that.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(35));
        ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
        EXPECT_EQ(m.wParam, 2);  // it repeats
        EXPECT_TRUE(KillTimer(window, 2));
        // Timer 1 is still set but 100 seconds away, so nothing is due.
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    }

    TEST_F(Messages, PostsFromOtherThreadsWakeTheLoopInOrder)
    {
        HWND window = make_window(WS_POPUP, 0, 0, 10, 10);
        constexpr int threads = 4, each = 500;
        std::atomic<int> ready { 0 };
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&, t] {
                ++ready;
                // The posters wait until all four run, so that their posts overlap instead of
                // coming one thread after another.
                while (ready < threads) { }
                for (int i = 0; i < each; ++i)
                    EXPECT_TRUE(PostMessageA(window, WM_APP + t, i, 0));
            });
        // next[t] is the wParam expected next from thread t. Threads may interleave freely; only
        // the order within one thread is fixed.
        std::vector<int> next(threads, 0);
        MSG m;
        for (int received = 0; received < threads * each;) {
            ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
            if (m.message < WM_APP || m.message >= WM_APP + threads)
                continue;
            int t = static_cast<int>(m.message - WM_APP);
            EXPECT_EQ(m.wParam, next[t]);
            // Going on from the received value makes one lost message a single failure instead of
            // a chain of them.
            next[t] = m.wParam + 1;
            ++received;
        }
        for (auto& p : posters)
            p.join();
        // A thread posting while the loop waits with nothing else to do.
        std::thread late([window] { PostMessageA(window, WM_USER + 7, 0, 0); });
        ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
        EXPECT_EQ(m.message, WM_USER + 7);
        late.join();
        // The quit comes from another thread and still ends this loop, so the queue is not per
        // thread; on Windows WM_QUIT would go to the calling thread's own queue.
        std::thread quit([] { PostQuitMessage(3); });
        EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
        EXPECT_EQ(m.message, WM_QUIT);
        EXPECT_EQ(m.wParam, 3);
        quit.join();
    }

    TEST_F(Messages, ClosingDestroysTheWindowAndItsChildren)
    {
        HWND main = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200);
        HWND panel = make_window(WS_CHILD | WS_DLGFRAME | WS_VISIBLE, 10, 10, 50, 50, main);
        // WM_CLOSE falls through to DefWindowProcA, which destroys the window inside the same
        // dispatch. Both WM_DESTROY messages are therefore logged before GetMessageA can report
        // the quit. Quit is asked for twice, once per window, yet the last PeekMessageA finds no
        // second WM_QUIT.
        handler() = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* result) {
            if (m != WM_DESTROY)
                return false;
            PostQuitMessage(0);
            *result = 0;
            return true;
        };
        SetFocus(main);
        SetTimer(main, 1, 10, nullptr);
        drain();
        log().clear();
        orvex::headless::close();  // the window manager's close button
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0))
            DispatchMessageA(&m);
        std::vector<std::pair<HWND, UINT>> seen;
        for (const Logged& l : log())
            seen.emplace_back(l.window, l.message);
        EXPECT_EQ(seen, (std::vector<std::pair<HWND, UINT>> { { main, WM_CLOSE }, { main, WM_DESTROY }, { panel, WM_DESTROY } }));
        EXPECT_FALSE(IsWindow(main));
        EXPECT_FALSE(IsWindow(panel));
        EXPECT_FALSE(PostMessageA(main, WM_APP, 0, 0));
        EXPECT_EQ(GetFocus(), nullptr);
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // its timer went with it
    }

    TEST_F(Messages, ChildPanelSitsAtItsClientPositionOnTop)
    {
        HWND main = make_window(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1024, 848);
        ShowWindow(main, SW_SHOW);
        POINT origin { 0, 0 };
        ClientToScreen(main, &origin);
        EXPECT_EQ(origin.x, GetSystemMetrics(SM_CXFRAME));
        EXPECT_EQ(origin.y, GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION));
        // Moving the window by minus its client origin puts the client corner on the screen
        // corner: an origin of (4, 23) would give a window at (-4, -23).
        ASSERT_TRUE(SetWindowPos(main, HWND_TOPMOST, -origin.x, -origin.y, 1064, 848, SWP_SHOWWINDOW));
        POINT now { 0, 0 };
        ClientToScreen(main, &now);
        EXPECT_EQ(now.x, 0);
        EXPECT_EQ(now.y, 0);
        RECT client;
        GetClientRect(main, &client);
        EXPECT_GE(client.right, 1024);
        EXPECT_GE(client.bottom, 768);

        HWND panel = make_window(WS_CHILD | WS_DLGFRAME, 412, 140, 200, 100, main);
        ShowWindow(panel, SW_SHOW);
        GetClientRect(panel, &client);
        EXPECT_EQ(client.right, 200 - 2 * GetSystemMetrics(SM_CXDLGFRAME));
        EXPECT_EQ(client.bottom, 100 - 2 * GetSystemMetrics(SM_CYDLGFRAME));
        POINT inside { 0, 0 };
        ClientToScreen(panel, &inside);
        EXPECT_EQ(inside.x, 412 + GetSystemMetrics(SM_CXDLGFRAME));
        EXPECT_EQ(inside.y, 140 + GetSystemMetrics(SM_CYDLGFRAME));

        // The main window paints white over everything; the panel stays black on top.
        HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        // Only the main window is painted here; the panel's WM_PAINT goes to DefWindowProcA, which
        // leaves the class's black background.
        handler() = [&](HWND w, UINT m, WPARAM, LPARAM, LRESULT* result) {
            if (m != WM_PAINT || w != main)
                return false;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            RECT all { 0, 0, 1024, 768 };
            FillRect(dc, &all, white);
            EndPaint(w, &ps);
            *result = 1;
            return true;
        };
        std::vector<UINT> painted = drain();
        EXPECT_EQ(std::count(painted.begin(), painted.end(), WM_PAINT), 2);
        // Painting the main window once more, after the panel, proves that its white fill leaves
        // the child's pixels alone.
        InvalidateRect(main, nullptr, FALSE);
        UpdateWindow(main);
        orvex::Surface screen = orvex::headless::screen();
        EXPECT_EQ(screen.at(0, 0), 0xFFFFFFu);
        EXPECT_EQ(screen.at(411, 139), 0xFFFFFFu);
        EXPECT_EQ(screen.at(inside.x, inside.y), 0u);
        // With a 3-pixel dialog frame the client is 200 - 6 = 194 wide and 94 high, so (193, 93)
        // is its last pixel. Another 3 pixels of frame follow, and x + 197 is the first column
        // outside the panel.
        EXPECT_EQ(screen.at(inside.x + 193, inside.y + 93), 0u);
        EXPECT_EQ(screen.at(inside.x + 194 + 3, inside.y), 0xFFFFFFu);
        EXPECT_EQ(FindWindowA("Shell_TrayWnd", ""), nullptr);
        EXPECT_EQ(FindWindowA(class_name, "test"), main);
    }

    TEST_F(Messages, CursorCounterAndSyntheticClicks)
    {
        EXPECT_TRUE(orvex::headless::cursor_visible());
        // The cursor shows while the counter is 0 or more; it starts at 0, so one FALSE hides it.
        EXPECT_EQ(ShowCursor(FALSE), -1);
        EXPECT_FALSE(orvex::headless::cursor_visible());
        mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 40, 40, 0, 0);
        Sleep(40);
        mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, 40, 40, 0, 0);
        auto clicks = orvex::headless::mouse_events();
        ASSERT_EQ(clicks.size(), 2u);
        EXPECT_EQ(clicks[1].flags, MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP);
        // SetUp turned real sleeping off, but the requested time is still recorded.
        EXPECT_EQ(orvex::headless::sleeps(), std::vector<DWORD> { 40 });
        MSG m;
        EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));  // no click reaches a window
    }

}  // namespace
}  // namespace platform_test
