// Our own modal message box, for X servers where SDL's cannot open (it needs the core X
// fonts, which a bare Xvfb lacks). Drawn with our own text and its own title bar, since
// there may be no window manager to show the caption; Return, Space, Escape or a click
// on OK closes it.
#include "sdl/message_box.h"

#include <algorithm>

#include "core/text.h"

namespace orvex::core {

namespace {

    constexpr int margin = 20;
    constexpr int button_width = 80, button_height = 26;

    void draw(SDL_Window* box, const std::string& text, const std::string& caption,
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

bool own_message_box(const std::string& text, const std::string& caption,
    const std::function<void(const SDL_Event&)>& other)
{
    int text_width = 0, text_height = 16, caption_width = 0;
    text_extent(default_font(), text, &text_width, &text_height);
    text_extent(default_font(), caption, &caption_width, &text_height);
    int title_height = text_height + 8;
    int width = std::clamp(std::max(text_width + 2 * margin, caption_width + 12), 260, 1000);
    int height = title_height + margin + text_height + margin + button_height + margin;
    SDL_Window* box
        = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
            height, SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
    if (!box)
        return false;
    const Uint32 id = SDL_GetWindowID(box);
    const SDL_Rect button { (width - button_width) / 2, height - margin - button_height,
        button_width, button_height };
    int cursor = SDL_ShowCursor(SDL_QUERY);
    SDL_ShowCursor(SDL_ENABLE);
    SDL_RaiseWindow(box);
    draw(box, text, caption, title_height, button);
    bool open = true;
    while (open) {
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 500)) {
            // Keeps the keyboard where no window manager hands it over.
            SDL_SetWindowInputFocus(box);
            continue;
        }
        switch (e.type) {
        case SDL_KEYDOWN:
            // The box is modal: keys typed meanwhile are not handed on.
            open = !(e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER
                || e.key.keysym.sym == SDLK_SPACE || e.key.keysym.sym == SDLK_ESCAPE);
            break;
        case SDL_MOUSEBUTTONUP: {
            SDL_Point at { e.button.x, e.button.y };
            open = !(e.button.windowID == id && SDL_PointInRect(&at, &button));
            break;
        }
        case SDL_WINDOWEVENT:
            if (e.window.windowID == id) {
                if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                    open = false;
                else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
                    draw(box, text, caption, title_height, button);
            } else {
                other(e);
            }
            break;
        case SDL_QUIT:
            open = false;
            SDL_PushEvent(&e); // for the message loop, after the box
            break;
        default:
            if (e.type != SDL_KEYUP && e.type != SDL_TEXTINPUT && e.type != SDL_MOUSEMOTION
                && e.type != SDL_MOUSEBUTTONDOWN)
                other(e);
            break;
        }
    }
    SDL_DestroyWindow(box);
    SDL_ShowCursor(cursor);
    return true;
}

} // namespace orvex::core
