/*
 * Turns SDL key events into the key code and lParam that Windows key messages carry. A code is
 * looked up by physical position for digits, the keypad and the named keys, and by the layout's
 * keycode for letters, with position as the fallback. The order of these tests decides which rule
 * wins. Both functions depend on their arguments alone and keep no state.
 */
#include "core/keys.h"

#include <SDL_keyboard.h>

namespace orvex::core {

UINT virtual_key(int sdl_scancode, int sdl_keycode)
{
    const auto sc = static_cast<SDL_Scancode>(sdl_scancode);
    // SDL numbers the keys 1 to 9 in a row and puts 0 after 9, so 0 has its own case below. Keypad
    // 5 gives VK_NUMPAD1 + 4.
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
        return VK_NUMPAD1 + (sc - SDL_SCANCODE_KP_1);
    // Tested by position before the keycode is looked at, so the digit row gives digits even on
    // layouts where it types other characters unshifted.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return '1' + (sc - SDL_SCANCODE_1);
    // By keycode, so the key that types A gives 'A' wherever the layout puts it.
    if (sdl_keycode >= SDLK_a && sdl_keycode <= SDLK_z)
        return 'A' + (sdl_keycode - SDLK_a);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return VK_F1 + (sc - SDL_SCANCODE_F1);
    switch (sc) {
    case SDL_SCANCODE_KP_0: return VK_NUMPAD0;
    case SDL_SCANCODE_KP_PERIOD: return VK_DECIMAL;
    case SDL_SCANCODE_KP_COMMA: return VK_DECIMAL;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_RETURN: return VK_RETURN;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return VK_CONTROL;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return VK_MENU;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    default: break;
    }
    // Letters on layouts without Latin keycodes go by their position.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return 'A' + (sc - SDL_SCANCODE_A);
    return 0;
}

LPARAM key_lparam(int sdl_scancode, bool down, bool repeat)
{
    // Bit 0 is a repeat count of one, and bits 16 to 23 hold the low byte of the SDL scancode.
    // Scancode 4 gives 0x00040001 when pressed, 0x40040001 when repeated and 0xC0040001 when
    // released.
    uint32_t value = 1 | ((static_cast<uint32_t>(sdl_scancode) & 0xFF) << 16);
    // Bit 30 says the key was down before and bit 31 that it is going up. The message queue tells
    // a repeat from a fresh press by bit 30.
    if (!down)
        value |= (1u << 30) | (1u << 31);
    else if (repeat)
        value |= 1u << 30;
    return static_cast<LPARAM>(value);
}

}  // namespace orvex::core
