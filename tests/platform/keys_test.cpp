// SDL key events become the virtual-key codes of Windows.
#include <SDL_keyboard.h>

#include "core/keys.h"
#include "fixture.h"

namespace platform_test {
namespace {

    // Key translation is checked at two levels: a table calls orvex::core::virtual_key directly,
    // and a window test injects SDL key events and reads what reaches the focused window. Digits
    // and keypad keys are decided by the scancode, Latin letters by the keycode, with the scancode
    // as fallback. The second test needs the fixture's log, because drain() returns message
    // numbers without their lParam.
    TEST(Keys, SdlKeysGiveWindowsVirtualKeys)
    {
        struct Case {
            SDL_Scancode scancode;
            SDL_Keycode keycode;
            UINT vk;
        } cases[] = {
            { SDL_SCANCODE_0, SDLK_0, '0' },
            { SDL_SCANCODE_5, SDLK_5, '5' },
            { SDL_SCANCODE_9, SDLK_9, '9' },
            // The top row of an AZERTY keyboard still gives the digit codes.
            { SDL_SCANCODE_1, SDLK_AMPERSAND, '1' },
            // The keypad with NumLock on and off alike.
            { SDL_SCANCODE_KP_0, SDLK_KP_0, VK_NUMPAD0 },
            { SDL_SCANCODE_KP_0, SDLK_INSERT, VK_NUMPAD0 },
            { SDL_SCANCODE_KP_1, SDLK_END, VK_NUMPAD1 },
            { SDL_SCANCODE_KP_5, SDLK_KP_5, VK_NUMPAD5 },
            { SDL_SCANCODE_KP_9, SDLK_PAGEUP, VK_NUMPAD9 },
            { SDL_SCANCODE_KP_MINUS, SDLK_KP_MINUS, VK_SUBTRACT },
            { SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, VK_ADD },
            { SDL_SCANCODE_KP_PERIOD, SDLK_DELETE, VK_DECIMAL },
            { SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, VK_DECIMAL },
            { SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, VK_RETURN },
            // Letters follow the layout; shift does not change them.
            { SDL_SCANCODE_A, SDLK_a, 'A' },
            { SDL_SCANCODE_S, SDLK_s, 'S' },
            { SDL_SCANCODE_R, SDLK_r, 'R' },
            { SDL_SCANCODE_Q, SDLK_a, 'A' },
            { SDL_SCANCODE_Q, 0x0439, 'Q' },  // a Cyrillic layout: by position
            { SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, VK_ESCAPE },
            { SDL_SCANCODE_INSERT, SDLK_INSERT, VK_INSERT },
            { SDL_SCANCODE_F5, SDLK_F5, VK_F1 + 4 },
            { SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, 0 },
        };
        // An expected 0 means that the key has no virtual key; the window test below shows that
        // such a key posts no message.
        for (const Case& c : cases)
            EXPECT_EQ(orvex::core::virtual_key(c.scancode, c.keycode), c.vk)
                << SDL_GetScancodeName(c.scancode) << " / " << c.keycode;
    }

    class KeyMessages : public PlatformTest { };

    TEST_F(KeyMessages, HeldKeysRepeatAsKeyDowns)
    {
        HWND window = make_window(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
        SetFocus(window);
        // Creating, focusing and painting the window leave messages of their own, so the queue and
        // the log are emptied before the keys go in.
        drain();
        log().clear();
        // Four events give three messages: press, repeat and release of keypad 7, and nothing for
        // the application key.
        orvex::headless::sdl_key(SDL_SCANCODE_KP_7, SDLK_HOME, true, false);
        orvex::headless::sdl_key(SDL_SCANCODE_KP_7, SDLK_HOME, true, true);
        orvex::headless::sdl_key(SDL_SCANCODE_KP_7, SDLK_HOME, false, false);
        orvex::headless::sdl_key(SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, true, false);
        EXPECT_EQ(drain(), (std::vector<UINT> { WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP }));
        ASSERT_EQ(log().size(), 3u);
        for (const Logged& l : log()) {
            EXPECT_EQ(l.window, window);
            EXPECT_EQ(l.wParam, static_cast<WPARAM>(VK_NUMPAD7));
        }
        EXPECT_EQ(log()[0].lParam & (1 << 30), 0);
        EXPECT_NE(log()[1].lParam & (1 << 30), 0);  // it was down already
        // Reading bit 31 as the sign needs a sign-extended value wherever LPARAM is 64 bits wide.
        EXPECT_LT(log()[2].lParam, 0);  // bit 31: released
    }

}  // namespace
}  // namespace platform_test
