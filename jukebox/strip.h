// The playlist strip and the preview panel.
#pragma once

#include <cstdint>

#include "win32.h"

void PaintPlaylist(HDC HSDC, int32_t XPos, int32_t YPos);
void CreatePanel(HWND Parent);
LRESULT PanelProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
