// Message boxes: recorded for tests, shown by the backend, and modal as Windows' are: the
// box's loop dispatches what is posted to the thread, paints and timers while it waits,
// and key input goes to the box.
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
    // Return (the keypad's Enter too), Space and Escape answer the box's one button.
    auto closes = [](const MSG& m) {
        bool repeat = (static_cast<uint32_t>(m.lParam) & (1u << 30)) != 0;
        return m.message == WM_KEYDOWN && !repeat
            && (m.wParam == VK_RETURN || m.wParam == VK_SPACE || m.wParam == VK_ESCAPE);
    };
    WPARAM closing = 0;
    while (!box->answered()) {
        bool end = modal_round([&](const MSG& m) {
            if (closes(m))
                closing = m.wParam;
            return closing != 0;
        });
        if (end)
            break;
    }
    if (closing)
        swallow_key(closing);
    return IDOK;
}
