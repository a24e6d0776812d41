// Our own message box window: drawn with our own text and its own title bar, since there
// may be no window manager to show the caption (and SDL's box needs the core X fonts,
// which a bare Xvfb lacks). MessageBoxA's modal loop closes it on Return, keypad Enter,
// Space or Escape; a click on OK or its window's close button answers it too.
#include "sdl/message_box.h"

#include <algorithm>
#include <memory>

#include "core/text.h"

namespace orvex::core {

namespace {

    constexpr int margin = 20;
    constexpr int button_width = 80, button_height = 26;

    void draw_box(SDL_Window* box, const std::string& text, const std::string& caption,
        int title_height, SDL_Rect button)
    {
        SDL_Surface* target = SDL_GetWindowSurface(box);
        if (!target)
            return;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, target->w, target->h);
        HGDIOBJ old = SelectObject(dc, bitmap);
        HBRUSH face = CreateSolidBrush(RGB(236, 236, 236));
        HBRUSH edge = CreateSolidBrush(RGB(96, 96, 96));
        RECT all { 0, 0, target->w, target->h };
        FillRect(dc, &all, face);
        RECT outer { button.x, button.y, button.x + button.w, button.y + button.h };
        RECT inner { outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1 };
        FillRect(dc, &outer, edge);
        FillRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        RECT title { 0, 0, target->w, title_height };
        HBRUSH bar = CreateSolidBrush(RGB(0, 0, 128));
        FillRect(dc, &title, bar);
        DeleteObject(bar);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        TextOutA(dc, 6, 4, caption.c_str(), static_cast<int>(caption.size()));
        SetTextColor(dc, RGB(0, 0, 0));
        TextOutA(dc, margin, title_height + margin, text.c_str(), static_cast<int>(text.size()));
        int w = 0, h = 0;
        text_extent(default_font(), "OK", &w, &h);
        TextOutA(dc, button.x + (button.w - w) / 2, button.y + (button.h - h) / 2, "OK", 2);

        Surface& pixels = bitmap_of(bitmap)->surface;
        SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(pixels.pixels.data(), pixels.width,
            pixels.height, 32, pixels.width * 4, SDL_PIXELFORMAT_RGB888);
        if (source) {
            SDL_BlitSurface(source, nullptr, target, nullptr);
            SDL_FreeSurface(source);
        }
        SDL_UpdateWindowSurface(box);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteObject(face);
        DeleteObject(edge);
        DeleteDC(dc);
    }

} // namespace

std::unique_ptr<OwnBox> OwnBox::open(const std::string& text, const std::string& caption)
{
    int text_width = 0, text_height = 16, caption_width = 0;
    text_extent(default_font(), text, &text_width, &text_height);
    text_extent(default_font(), caption, &caption_width, &text_height);
    int title_height = text_height + 8;
    int width = std::clamp(std::max(text_width + 2 * margin, caption_width + 12), 260, 1000);
    int height = title_height + margin + text_height + margin + button_height + margin;
    SDL_Window* window
        = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
            height, SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
    if (!window)
        return nullptr;
    std::unique_ptr<OwnBox> box(new OwnBox);
    box->window_ = window;
    box->id_ = SDL_GetWindowID(window);
    box->text_ = text;
    box->caption_ = caption;
    box->title_height_ = title_height;
    box->button_ = { (width - button_width) / 2, height - margin - button_height, button_width,
        button_height };
    box->cursor_ = SDL_ShowCursor(SDL_QUERY);
    SDL_ShowCursor(SDL_ENABLE);
    box->raise();
    box->draw();
    return box;
}

OwnBox::~OwnBox()
{
    SDL_DestroyWindow(window_);
    SDL_ShowCursor(cursor_);
}

void OwnBox::raise()
{
    SDL_RaiseWindow(window_);
    // Also where no window manager hands the keyboard over.
    SDL_SetWindowInputFocus(window_);
}

void OwnBox::draw()
{
    draw_box(window_, text_, caption_, title_height_, button_);
}

bool OwnBox::handle(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.windowID != id_)
            return false;
        if (e.type == SDL_MOUSEBUTTONUP) {
            SDL_Point at { e.button.x, e.button.y };
            answered_ = answered_ || SDL_PointInRect(&at, &button_);
        }
        return true;
    case SDL_WINDOWEVENT:
        if (e.window.windowID != id_)
            return false;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            answered_ = true;
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
            draw();
        else if (e.window.event == SDL_WINDOWEVENT_SHOWN)
            raise(); // the keyboard can be handed to a window only once it is on the screen
        return true;
    default:
        return false;
    }
}

} // namespace orvex::core
