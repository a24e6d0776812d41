// The main window: keys, the timer and the paint.
#pragma once

#include "win32.h"

// Timer 2: a code left half typed is dropped after a while without a key.
inline constexpr UINT_PTR CodeTimer = 2;
inline constexpr UINT CodeTimeoutMs = 10000;

// Posted by a paint that met covers it could not load: their boxes come after it.
inline constexpr UINT WM_COVER_ERRORS = WM_APP + 3;

LRESULT WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
