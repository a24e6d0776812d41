// Message boxes: recorded for tests, shown by the backend.
#include <string>

#include "core/recording.h"
#include "core/text.h"

using namespace orvex;
using namespace orvex::core;

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    std::string text = lpText ? lpText : "";
    std::string caption = lpCaption ? lpCaption : "Error";
    record_if(&Records::message_boxes, record::MessageBox { hWnd, text, caption, uType });
    return backend().message_box(hWnd, text_as_utf8(text.data(), static_cast<int>(text.size())),
        text_as_utf8(caption.data(), static_cast<int>(caption.size())), uType);
}
