// Our own message box window, for the modal loop of MessageBoxA: SDL's own box blocks in
// a loop of its own, in which nothing else of the program is dispatched.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

#include "core/backend.h"

namespace orvex::core {

class OwnBox final : public Box {
public:
    // Null when the window cannot be made.
    static std::unique_ptr<OwnBox> open(const std::string& text, const std::string& caption);
    ~OwnBox() override;
    bool answered() const override { return answered_; }
    // Takes the events of the box's own window (drawing, its OK button, its close button);
    // false for every other event.
    bool handle(const SDL_Event& e);
    // Brings the box in front and gives it the keyboard.
    void raise();

private:
    OwnBox() = default;
    void draw();

    SDL_Window* window_ = nullptr;
    Uint32 id_ = 0;
    std::string text_, caption_;
    int title_height_ = 0;
    SDL_Rect button_ {};
    int cursor_ = SDL_DISABLE;
    bool answered_ = false;
};

} // namespace orvex::core
