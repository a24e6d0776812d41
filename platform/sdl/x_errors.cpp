// Kept apart from the Win32 names: Xlib's headers define None, Bool, Status and True.
#include "sdl/x_errors.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <bitset>
#include <cstdio>

namespace orvex::core {

namespace {

    using Handler = int (*)(Display*, XErrorEvent*);
    using SetHandler = Handler (*)(Handler);
    using GetText = int (*)(Display*, int, char*, int);

    GetText get_text = nullptr;

    int say_once(Display* display, XErrorEvent* error)
    {
        // One line per kind of error and request, however often it comes in months of play.
        static std::bitset<256 * 256> said;
        size_t kind = size_t(error->error_code) * 256 + error->request_code;
        if (said.test(kind))
            return 0;
        said.set(kind);
        char text[128] = "";
        if (get_text)
            get_text(display, error->error_code, text, sizeof text);
        std::fprintf(stderr,
            "orvex: X error %d (%s) on request %d.%d, resource 0x%lx; going on (said once)\n",
            error->error_code, text, error->request_code, error->minor_code, error->resourceid);
        return 0;
    }

} // namespace

void tolerate_x_errors()
{
    // The library SDL has loaded, if it has: never a second copy.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11)
        return;
    auto set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler"));
    get_text = reinterpret_cast<GetText>(dlsym(x11, "XGetErrorText"));
    if (set)
        set(say_once);
    dlclose(x11);
}

bool x_server_offers_gpu()
{
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11)
        return true;
    using Open = Display* (*)(const char*);
    using Query = int (*)(Display*, const char*, int*, int*, int*);
    using Close = int (*)(Display*);
    auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    auto query = reinterpret_cast<Query>(dlsym(x11, "XQueryExtension"));
    auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    bool gpu = true;
    if (Display* display = open && query && close ? open(nullptr) : nullptr) {
        int opcode = 0, event = 0, error = 0;
        gpu = query(display, "DRI3", &opcode, &event, &error)
            || query(display, "DRI2", &opcode, &event, &error);
        close(display);
    }
    dlclose(x11);
    return gpu;
}

} // namespace orvex::core
