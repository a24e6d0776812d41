// X protocol errors that must not end the program.
#pragma once

namespace orvex::core {

// Xlib's own handler ends the program at any error, and a request on a window the server
// has just destroyed (a box closing while it is raised) is one. From now on each error is
// said once on stderr and the program goes on. Nothing happens where X11 is not in use.
void tolerate_x_errors();

// Whether the X server named by DISPLAY offers a client's OpenGL a GPU (DRI3 or DRI2).
// Without either (Xvfb, a remote server) Mesa can only draw on the processor. True when
// it cannot tell.
bool x_server_offers_gpu();

} // namespace orvex::core
