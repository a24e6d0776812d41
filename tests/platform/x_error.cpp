// Apart from the Win32 names, which Xlib's headers would clash with.
#include "x_error.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace platform_test {

bool send_to_missing_window()
{
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 64 && !window; ++id)
        window = SDL_GetWindowFromID(id);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    Display* display = info.info.x11.display;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.format = 32;
    // No client is given ids this high: the server answers BadWindow.
    XSendEvent(display, 0x7ffffff0, False, 0, &event);
    XSync(display, False);
    return true;
}

} // namespace platform_test
