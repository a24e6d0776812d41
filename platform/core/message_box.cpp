// Message boxes: recorded for tests, shown by the backend, and modal as Windows' are: the
// box's loop dispatches what is posted to the thread, paints and timers while it waits,
// and key input goes to the box.
#include <chrono>
#include <memory>
#include <string>

#include "core/messages.h"
#include "core/recording.h"
#include "core/text.h"

using namespace orvex;
using namespace orvex::core;

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    std::string text = lpText ? lpText : "";
    std::string caption = lpCaption ? lpCaption : "Error";
    record_if(&Records::message_boxes, record::MessageBox { hWnd, text, caption, uType });
    std::string shown_text = text_as_utf8(text.data(), static_cast<int>(text.size()));
    std::string shown_caption = text_as_utf8(caption.data(), static_cast<int>(caption.size()));
    Backend& b = backend();
    std::unique_ptr<Box> box = b.open_box(hWnd, shown_text, shown_caption, uType);
    if (!box)
        return b.message_box(hWnd, shown_text, shown_caption, uType);
    // Return (the keypad's Enter too), Space and Escape answer the box's one button. Every
    // other key goes on to the window with the focus, as without the box: a cabinet's
    // keypad keeps working (codes, coins, paging, volume) while a box waits for staff.
    auto box_key = [](const MSG& m) {
        return (m.message == WM_KEYDOWN || m.message == WM_KEYUP)
            && (m.wParam == VK_RETURN || m.wParam == VK_SPACE || m.wParam == VK_ESCAPE);
    };
    auto closes = [&](const MSG& m) {
        bool repeat = (static_cast<uint32_t>(m.lParam) & (1u << 30)) != 0;
        return box_key(m) && m.message == WM_KEYDOWN && !repeat;
    };
    WPARAM closing = 0;
    // A box nobody answers closes itself.
    const auto deadline = std::chrono::steady_clock::now() + box_timeout;
    while (!box->answered() && std::chrono::steady_clock::now() < deadline) {
        bool end = modal_round([&](const MSG& m) {
            if (closes(m))
                closing = m.wParam;
            else if (!box_key(m) && m.hwnd != nullptr)
                DispatchMessageA(&m);
            return closing != 0;
        });
        if (end)
            break;
    }
    box.reset();
    if (closing)
        swallow_key(closing);
    // What the box covered is painted again.
    invalidate_all();
    return IDOK;
}
