// A modal message box drawn by us; false when it cannot be opened.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>

namespace orvex::core {

// Events for other windows that arrive meanwhile go to `other`.
bool own_message_box(const std::string& text, const std::string& caption,
    const std::function<void(const SDL_Event&)>& other);

} // namespace orvex::core
