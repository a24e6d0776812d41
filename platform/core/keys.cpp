#include "core/keys.h"

#include <SDL_keyboard.h>

namespace orvex::core {

namespace {

    struct KeyName {
        SDL_Scancode scancode;
        UINT vk;
    };

    // Keys named by their position; the keypad gives its digit codes with NumLock off too.
    constexpr KeyName by_position[] = {
        { SDL_SCANCODE_KP_0, VK_NUMPAD0 },
        { SDL_SCANCODE_KP_PERIOD, VK_DECIMAL },
        { SDL_SCANCODE_KP_COMMA, VK_DECIMAL },
        { SDL_SCANCODE_KP_PLUS, VK_ADD },
        { SDL_SCANCODE_KP_MINUS, VK_SUBTRACT },
        { SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY },
        { SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE },
        { SDL_SCANCODE_KP_ENTER, VK_RETURN },
        { SDL_SCANCODE_0, '0' },
        { SDL_SCANCODE_ESCAPE, VK_ESCAPE },
        { SDL_SCANCODE_RETURN, VK_RETURN },
        { SDL_SCANCODE_BACKSPACE, VK_BACK },
        { SDL_SCANCODE_TAB, VK_TAB },
        { SDL_SCANCODE_SPACE, VK_SPACE },
        { SDL_SCANCODE_PAGEUP, VK_PRIOR },
        { SDL_SCANCODE_PAGEDOWN, VK_NEXT },
        { SDL_SCANCODE_END, VK_END },
        { SDL_SCANCODE_HOME, VK_HOME },
        { SDL_SCANCODE_LEFT, VK_LEFT },
        { SDL_SCANCODE_UP, VK_UP },
        { SDL_SCANCODE_RIGHT, VK_RIGHT },
        { SDL_SCANCODE_DOWN, VK_DOWN },
        { SDL_SCANCODE_INSERT, VK_INSERT },
        { SDL_SCANCODE_DELETE, VK_DELETE },
        { SDL_SCANCODE_LSHIFT, VK_SHIFT },
        { SDL_SCANCODE_RSHIFT, VK_SHIFT },
        { SDL_SCANCODE_LCTRL, VK_CONTROL },
        { SDL_SCANCODE_RCTRL, VK_CONTROL },
        { SDL_SCANCODE_LALT, VK_MENU },
        { SDL_SCANCODE_RALT, VK_MENU },
        { SDL_SCANCODE_CAPSLOCK, VK_CAPITAL },
        { SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK },
        { SDL_SCANCODE_PAUSE, VK_PAUSE },
    };

} // namespace

UINT virtual_key(int sdl_scancode, int sdl_keycode)
{
    const auto sc = static_cast<SDL_Scancode>(sdl_scancode);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return VK_NUMPAD1 + (sc - SDL_SCANCODE_KP_1);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return '1' + (sc - SDL_SCANCODE_1);
    if (sdl_keycode >= SDLK_a && sdl_keycode <= SDLK_z)
        return 'A' + (sdl_keycode - SDLK_a);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return VK_F1 + (sc - SDL_SCANCODE_F1);
    for (const KeyName& k : by_position)
        if (k.scancode == sc)
            return k.vk;
    // Letters on layouts without Latin keycodes go by their position.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return 'A' + (sc - SDL_SCANCODE_A);
    return 0;
}

LPARAM key_lparam(int sdl_scancode, bool down, bool repeat)
{
    uint32_t value = 1 | ((static_cast<uint32_t>(sdl_scancode) & 0xFF) << 16);
    if (!down)
        value |= (1u << 30) | (1u << 31);
    else if (repeat)
        value |= 1u << 30;
    return static_cast<LPARAM>(value);
}

} // namespace orvex::core
