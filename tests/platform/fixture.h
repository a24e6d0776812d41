// Windows of a test class whose procedure logs every message and hands it to the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "headless/inspect.h"
#include "win32.h"

namespace platform_test {

// Windows made by the fixture share one procedure, test_proc, which appends each message to log()
// and then offers it to handler(). Without a handler, or when it returns false, the message goes
// on to DefWindowProcA. Log and handler are function-local statics that outlive a single test, so
// SetUp empties both.
struct Logged {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline std::vector<Logged>& log()
{
    static std::vector<Logged> messages;
    return messages;
}

using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;
inline Handler& handler()
{
    static Handler h;
    return h;
}

inline LRESULT test_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    log().push_back({ w, m, wp, lp });
    LRESULT result = 0;
    // What the handler wrote to result counts only if it returns true.
    if (handler() && handler()(w, m, wp, lp, &result))
        return result;
    return DefWindowProcA(w, m, wp, lp);
}

constexpr const char* class_name = "PlatformTest";

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::headless::activate());
        orvex::headless::reset();
        orvex::headless::set_real_sleep(false);
        // A static local registers the class once per process; on Windows a second RegisterClassA
        // with the same name fails.
        static bool registered = [] {
            WNDCLASSA wc {};
            wc.style = CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = test_proc;
            wc.hInstance = GetModuleHandleA(nullptr);
            wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            wc.lpszClassName = class_name;
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        handler() = nullptr;
        log().clear();
    }

    void TearDown() override
    {
        // Handlers may capture locals of the test body, which are gone by now.
        handler() = nullptr;
        orvex::headless::reset();
    }

    static HWND make_window(DWORD style, int x, int y, int w, int h, HWND parent = nullptr)
    {
        return CreateWindowExA(0, class_name, "test", style, x, y, w, h, parent, nullptr,
            GetModuleHandleA(nullptr), nullptr);
    }

    // Messages that are there now, dispatched, in order.
    static std::vector<UINT> drain()
    {
        std::vector<UINT> seen;
        MSG m;
        // Sent messages go straight to test_proc, so they show up in log() but not in this list.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            seen.push_back(m.message);
            DispatchMessageA(&m);
        }
        return seen;
    }
};

}  // namespace platform_test
