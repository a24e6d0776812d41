#include "strip.h"

#include <mutex>
#include <string>

#include "OrvexJukebox.h"
#include "cards.h"
#include "code_width.h"
#include "owner.h"
#include "queue.h"

namespace {

WNDCLASSA PreviewClass;

} // namespace

void PaintPlaylist(HDC HSDC, int32_t XPos, int32_t YPos)
{
    PaintCredits(HSDC, XPos, YPos - 90);
    NowPlaying now = PlayingNow();
    if (now.song.empty() || !now.playing)
        return;
    std::string title;
    {
        std::lock_guard guard(QueueLockOf());
        title = StripTitle(now.song);
    }
    SetTextColor(HSDC, RGB(255, 255, 0));
    SetBkMode(HSDC, TRANSPARENT);
    SelectObject(HSDC, HFont_T3);
    Text(HSDC, XPos, YPos - 70, title);
    SongNext = StripSecondLine(now.queued, now.source);
    if (!SongNext.empty()) {
        Text(HSDC, XPos, YPos - 50, SongNext);
        SetBkMode(HSDC, OPAQUE);
    }
}

void CreatePanel(HWND Parent)
{
    PreviewClass = {};
    PreviewClass.style = 3;
    PreviewClass.lpfnWndProc = PanelProc;
    PreviewClass.hInstance = HInstance;
    PreviewClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    PreviewClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    PreviewClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    PreviewClass.lpszMenuName = "Files";
    PreviewClass.lpszClassName = PreviewName;
    RegisterClassA(&PreviewClass);
    PreviewPanel = CreateWindowExA(0, PreviewName, AppName, WS_CHILD | WS_DLGFRAME, 412, 140, 200,
        100, Parent, nullptr, HInstance, nullptr);
    ShowWindow(PreviewPanel, SW_SHOW);
}

LRESULT PanelProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message != WM_PAINT)
        return DefWindowProcA(Window, Message, WParam, LParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window, &paint);
    RECT client;
    GetClientRect(Window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 0, 0));
    SelectObject(dc, HFont_Dig);
    Text(dc, 30, 10, PanelNote.empty() ? Display : PanelNote);
    EndPaint(Window, &paint);
    if (Display.size() >= size_t(CodeLength())) {
        Sleep(800);
        Display.clear();
        InvalidateRect(Window, nullptr, FALSE);
    }
    return 1;
}
