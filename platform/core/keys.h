// The virtual-key codes of SDL key events.
#pragma once

#include "win32.h"

namespace orvex::core {

// 0 for a key that has no virtual-key code here. Keypad keys give VK_NUMPAD0 to
// VK_NUMPAD9, VK_DECIMAL, VK_ADD, VK_SUBTRACT whatever the NumLock state; the digits
// above the letters give '0' to '9' by their position, letters follow the layout.
UINT virtual_key(int sdl_scancode, int sdl_keycode);
// The lParam of WM_KEYDOWN (repeat: the key was already down) and WM_KEYUP.
LPARAM key_lparam(int sdl_scancode, bool down, bool repeat);

}  // namespace orvex::core
