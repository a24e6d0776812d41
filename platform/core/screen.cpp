// The backend in use, the screen composed from the windows, the cursor and the mouse.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/recording.h"
#include "core/windows.h"

namespace orvex::core {

namespace {

    // Guards the choice of backend. Once set, the pointer is not replaced, so the reference from
    // backend() stays valid after the lock is released.
    std::mutex backend_lock;
    Backend* current_backend = nullptr;

    // Paints a window, then its visible children over it, recursively. Later siblings cover
    // earlier ones, and a hidden child hides everything below it.
    void compose(Surface& screen, const Window* w, const std::vector<Window*>& all)
    {
        POINT o = client_origin(w);
        copy(screen, o.x, o.y, w->client, { 0, 0, w->client.width, w->client.height });
        for (const Window* c : all)
            if (c->parent == w && c->visible)
                compose(screen, c, all);
    }

} // namespace

void Backend::sleep(DWORD ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Backend& backend()
{
    std::lock_guard guard(backend_lock);
    if (!current_backend) {
        // The environment is read only while no backend exists; changing it later has no effect.
        const char* choice = std::getenv("ORVEX_PLATFORM");
        std::unique_ptr<Backend> made;
        if (choice && std::strcmp(choice, "headless") == 0) {
            made = make_headless_backend();
        } else {
            if (choice && *choice && std::strcmp(choice, "sdl") != 0)
                std::fprintf(stderr, "orvex: unknown ORVEX_PLATFORM \"%s\", using sdl\n", choice);
            made = make_sdl_backend();
            // Never an invisible window: the SDL backend said what it tried.
            if (!made) {
                // _Exit does not flush the streams, so this is done by hand to keep the messages.
                std::fflush(nullptr);
                std::_Exit(1);
            }
        }
        current_backend = made.release();
    }
    return *current_backend;
}

// Works only before the first use of backend(); after that the answer tells which one was chosen.
bool use_headless()
{
    {
        // The block ends the lock early, because backend() takes the same non-recursive mutex.
        std::lock_guard guard(backend_lock);
        if (!current_backend)
            current_backend = make_headless_backend().release();
    }
    return std::strcmp(backend().name(), "headless") == 0;
}

Surface& screen()
{
    return state().screen;
}

void present()
{
    State& s = state();
    fill(s.screen, { 0, 0, s.screen.width, s.screen.height }, 0);
    bool any = false;
    // Two passes put topmost windows over the others, keeping list order within each. Children are
    // drawn by compose with their parent.
    for (bool topmost : { false, true })
        for (const Window* w : s.windows)
            if (!w->parent && w->visible && w->topmost == topmost) {
                compose(s.screen, w, s.windows);
                any = true;
            }
    backend().present(s.screen, any);
}

bool cursor_shown()
{
    return state().cursor_count >= 0;
}

} // namespace orvex::core

using namespace orvex;
using namespace orvex::core;

void mouse_event(DWORD dwFlags, DWORD dx, DWORD dy, DWORD, ULONG_PTR)
{
    record_if(&Records::mouse, record::Mouse { dwFlags, dx, dy });
    // A left button event raises the backend once if some visible top-level window is topmost.
    if (dwFlags & (MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP))
        for (Window* w : windows())
            if (!w->parent && w->visible && w->topmost) {
                backend().raise();
                break;
            }
}

int ShowCursor(BOOL bShow)
{
    State& s = state();
    // Calls nest: from 0, two hides give -2, and one show gives -1, still hidden.
    s.cursor_count += bShow ? 1 : -1;
    backend().set_cursor_visible(s.cursor_count >= 0);
    return s.cursor_count;
}
