#pragma once

namespace platform_test {

// Sends an event to a window that does not exist, from the SDL window's X connection, and
// waits for the server's answer: an X error. False when no SDL window is on X11.
bool send_to_missing_window();

} // namespace platform_test
