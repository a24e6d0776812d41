// Fonts and the text measured and drawn with them.
#pragma once

#include <string>

#include "core/objects.h"
#include "files/code_page.h"

namespace orvex::core {

// The font a surface draws with when none was selected.
Font* default_font();
void close_font(Font* font);
// A font realised from the system's faces looks again once more files were added.
void refresh_font(Font* font);
// What a text covers when drawn with a font: width and cell height.
bool text_extent(Font* font, const std::string& utf8, int* width, int* height);

} // namespace orvex::core
