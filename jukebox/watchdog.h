// systemd's service manager told how the window thread is doing: READY=1 once the cards
// are on the screen, WATCHDOG=1 while its message loop turns, so that systemd restarts a
// jukebox whose window thread hangs. Outside systemd (no NOTIFY_SOCKET) both do nothing.
#pragma once

// [window thread] after the first frame has been shown; says READY=1 once.
void WatchdogReady();
// [window thread] after each message; says WATCHDOG=1 at half the interval systemd asked
// for (WATCHDOG_USEC), and nothing when it asked for none.
void WatchdogPing();
