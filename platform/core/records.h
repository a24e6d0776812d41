// What the headless backend records of the drawing and the dialogues, for tests to read.
#pragma once

#include <string>

#include "win32.h"

namespace orvex::record {

struct Text {
    HDC dc;
    int x, y;
    std::string text;  // the bytes as given
    std::string face;  // as asked for in the LOGFONTA
    LONG height;
    LONG weight;
    COLORREF color;
    COLORREF bk_color;
    int bk_mode;
    RECT cells;  // the area the cells cover
};

struct Fill {
    HDC dc;
    RECT rect;
    COLORREF color;
};

struct Blit {
    HDC dest;
    RECT dest_rect;
    HDC source;
    RECT source_rect;
    bool stretched;
    int stretch_mode;
};

struct MessageBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};

struct Invalidate {
    HWND window;
    bool erase;
};

struct Mouse {
    DWORD flags;
    DWORD dx, dy;
};

}  // namespace orvex::record
