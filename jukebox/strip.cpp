#include "strip.h"

#include <string>

#include "OrvexJukebox.h"
#include "cards.h"
#include "code_width.h"
#include "owner.h"
#include "queue.h"

namespace {

WNDCLASSA PreviewClass;

} // namespace

namespace {

// The preview panel stands 360 pixels to the right of the strip.
constexpr int StripRoom = 360;
constexpr UINT_PTR PanelTimer = 1;
constexpr UINT PanelHoldMs = 800;

int WidthOf(HDC dc, const std::string& text)
{
    SIZE size {};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// The text cut to `width` pixels with "..." at the end; cut between characters (never
// inside a UTF-8 sequence, whose bytes after the first are 10xxxxxx).
std::string FitWidth(HDC dc, const std::string& text, int width)
{
    if (WidthOf(dc, text) <= width)
        return text;
    size_t cut = text.size();
    while (cut > 0) {
        do
            --cut;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80);
        const std::string line = text.substr(0, cut) + "...";
        if (WidthOf(dc, line) <= width)
            return line;
    }
    return "...";
}

} // namespace

void PaintPlaylist(HDC HSDC, int32_t XPos, int32_t YPos)
{
    PaintCredits(HSDC, XPos, YPos - 90);
    NowPlaying now = PlayingNow();
    if (now.song.empty() || !now.playing)
        return;
    SetTextColor(HSDC, RGB(255, 255, 0));
    SetBkMode(HSDC, TRANSPARENT);
    SelectObject(HSDC, HFont_T3);
    std::string title = StripTitle(now.song);
    if (Owner.strip_detail || Attract) {
        // Background music is marked; the marks always show.
        const std::string left = Attract ? "~ " : "", right = Attract ? " ~" : "";
        title = left + FitWidth(HSDC, title, StripRoom - WidthOf(HSDC, left + right)) + right;
    }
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
    // Five digits of the seven-segment face need a wider panel, centred as the narrow one.
    const int width = AlbumDigits() == 3 ? 240 : 200;
    PreviewPanel = CreateWindowExA(0, PreviewName, AppName, WS_CHILD | WS_DLGFRAME, 512 - width / 2,
        140, width, 100, Parent, nullptr, HInstance, nullptr);
    ShowWindow(PreviewPanel, SW_SHOW);
}

LRESULT PanelProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    if (Message == WM_TIMER && WParam == PanelTimer) {
        // A complete code or a mark has been shown long enough.
        KillTimer(Window, PanelTimer);
        if (PanelFull(Display)) {
            Display.clear();
            InvalidateRect(Window, nullptr, FALSE);
        }
        return 0;
    }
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
    Text(dc, 30, 10, !PanelNote.empty() ? PanelNote : !Display.empty() ? Display : PanelIdleText());
    EndPaint(Window, &paint);
    // Held by a timer, not a sleep: the window thread goes on meanwhile.
    if (PanelFull(Display))
        SetTimer(Window, PanelTimer, PanelHoldMs, nullptr);
    return 1;
}
