// The jukebox's side of the owner's page: with `web = on` the server starts after the
// owner's settings; the window thread publishes what the page shows whenever it changed
// and runs the page's commands when the server posts WM_WEB_COMMAND. Every procedure
// here runs on the window thread; with the page off each does nothing.
#pragma once

#include "win32.h"

// Posted by the server's threads: commands wait in the bridge.
inline constexpr UINT WM_WEB_COMMAND = WM_APP + 4;

// After StartOwner: reads the library's names and starts the server (a problem is said
// on stderr and the page stays off).
void StartWeb();
// Before the queue closes: the server's threads end.
void StopWeb();
// The state as the page shows it, published when it differs from the last.
void PublishWeb();
// WM_WEB_COMMAND: runs the commands waiting and publishes.
void RunWebCommands();
// The library was scanned again (a change in the music folder): the names read anew.
void WebLibraryChanged();
