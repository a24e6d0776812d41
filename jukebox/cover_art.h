// Album covers on the cards: drawn from the cover cache, and the damaged ones shown once.
#pragma once

#include <cstdint>

#include "win32.h"

enum class Cover { drawn, failed, passed_over };

// Draws the album's cover into its square.
Cover PaintCover(HDC HSDC, uint32_t X1, uint32_t Y1, int32_t Album);
// The boxes of the covers the paints could not load, one after the other.
void ShowCoverErrors();
bool CoverErrorsWaiting();
