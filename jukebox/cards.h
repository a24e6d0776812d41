// The album cards: number, cover, names and the numbered track list.
#pragma once

#include <cstdint>
#include <string>

#include "win32.h"

inline void Text(HDC dc, int32_t x, int32_t y, const std::string& text)
{
    TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

void PaintCard(HDC HSDC, uint32_t X1, uint32_t Y1, uint16_t Album);
