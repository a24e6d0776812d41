// The jukebox's own window and panel procedures on the headless platform, followed through
// the platform's flow: a full-screen main window painted from a back buffer over the skin,
// a child panel showing typed digits, the one-second timer, a notice posted from another
// thread, and Escape ending the message loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OrvexJukebox.h"
#include "headless/inspect.h"
#include "queue.h"
#include "startup.h"
#include "strip.h"
#include "window.h"

namespace fs = std::filesystem;
namespace headless = orvex::headless;

namespace {

// Messages that are there now, dispatched, in order.
std::vector<UINT> Drain()
{
    std::vector<UINT> seen;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        seen.push_back(m.message);
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return seen;
}

// Red pixels inside the panel's client area on the screen.
int RedInPanel(const orvex::Surface& screen)
{
    POINT origin { 0, 0 };
    ClientToScreen(PreviewPanel, &origin);
    RECT client;
    GetClientRect(PreviewPanel, &client);
    int red = 0;
    for (int y = origin.y; y < origin.y + client.bottom; ++y)
        for (int x = origin.x; x < origin.x + client.right; ++x)
            red += (screen.at(x, y) & 0xFF0000) > 0x800000 && (screen.at(x, y) & 0xFFFF) == 0;
    return red;
}

TEST(Flow, TheJukeboxRunsToItsEnd)
{
    // An empty music library on a scratch drive; skin, font and plug-ins from the build.
    std::string pattern = (fs::temp_directory_path() / "orvex-flow-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path drive = pattern;
    fs::create_directories(drive / "Music");
    setenv("ORVEX_DRIVE_C", drive.c_str(), 1);
    setenv("ZERL_OUTPUT", "null", 1);
    ASSERT_EQ(chdir(ORVEX_BUILD_DIR), 0);
    ASSERT_TRUE(headless::activate());
    headless::set_real_sleep(false);
    ASSERT_TRUE(StartJukebox());
    Drain();
    EXPECT_TRUE(headless::message_boxes().empty());

    // The skin fills the screen; the panel stands black over it.
    orvex::Surface screen = headless::screen();
    orvex::Surface skin = headless::picture(SkinBmp);
    ASSERT_EQ(skin.width, 1024);
    EXPECT_EQ(screen.at(0, 0), skin.at(0, 0));
    EXPECT_EQ(screen.at(1023, 767), skin.at(1023, 767));
    POINT panel { 0, 0 };
    ClientToScreen(PreviewPanel, &panel);
    EXPECT_EQ(screen.at(panel.x, panel.y), 0u);

    // A digit key held down is one digit.
    headless::key(VK_NUMPAD9);
    headless::key(VK_NUMPAD9, true, true);
    headless::key(VK_NUMPAD9, false);
    headless::key(VK_NUMPAD9);
    headless::key(VK_NUMPAD9, false);
    Drain();
    EXPECT_EQ(Display, "99");
    headless::key(VK_NUMPAD9);
    Drain();
    EXPECT_EQ(Display, "999");
    EXPECT_GT(RedInPanel(headless::screen()), 100);

    // The fourth digit shows the code, and a timer clears the panel 800 ms later: the
    // window thread does not sleep meanwhile.
    headless::clear_records();
    headless::key(VK_NUMPAD9);
    Drain();
    EXPECT_EQ(headless::sleeps(), std::vector<DWORD> {});
    EXPECT_EQ(Display, "9999");
    headless::make_timers_due();
    Drain();
    EXPECT_EQ(Display, "");
    EXPECT_EQ(RedInPanel(headless::screen()), 0);

    // The one-second timer: a click at the top-left corner, and the timer set again.
    headless::clear_records();
    headless::make_timers_due();
    EXPECT_EQ(Drain(), std::vector<UINT> { WM_TIMER });
    auto clicks = headless::mouse_events();
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].flags, MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN);
    EXPECT_EQ(clicks[1].flags, MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP);
    EXPECT_EQ(headless::sleeps(), std::vector<DWORD> { 40 });
    EXPECT_EQ(Drain(), std::vector<UINT> {});

    // The end of a song that is not playing, told from the host's thread, moves nothing;
    // then Escape.
    std::thread host([] { NextSong(nullptr); });
    host.join();
    headless::key(VK_ESCAPE);
    std::vector<UINT> seen;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
        seen.push_back(m.message);
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    EXPECT_EQ(m.wParam, 0);
    EXPECT_NE(std::find(seen.begin(), seen.end(), WM_SONG_ENDED), seen.end());
    EXPECT_FALSE(Playing);
    EXPECT_FALSE(IsWindow(HWindow));
    EXPECT_FALSE(IsWindow(PreviewPanel));
    EXPECT_FALSE(headless::cursor_visible());

    EXPECT_EQ(zerl_shutdown(), 1);
    fs::remove_all(drive);
}

} // namespace
