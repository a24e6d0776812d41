/*
 * Handles the main window's messages, with its painting and paging. WindowProc hands keys to
 * KeyDown, paints to Paint and timers on by their id; paging and clearing change shared state such
 * as CurrentAlbumNum and Display and then invalidate, so the drawing happens later, in a paint.
 * Messages that leave the switch by break end with PersistIfChanged and PublishWeb, while those
 * that return inside it skip both.
 */
#include "window.h"

#include <string>

#include "OrvexJukebox.h"
#include "cards.h"
#include "code_width.h"
#include "cover_art.h"
#include "keys.h"
#include "music_library.h"
#include "notices.h"
#include "owner.h"
#include "persist.h"
#include "queue.h"
#include "selection.h"
#include "strip.h"
#include "watchdog.h"
#include "web_link.h"

namespace {

// The left card goes from album 7 to 4, but from 3 or 2 to 1, so it stays within the library. At 1
// nothing changes and no repaint is asked for.
void PageBack()
{
    if (CurrentAlbumNum > 3)
        CurrentAlbumNum -= 3;
    else if (CurrentAlbumNum > 1)
        CurrentAlbumNum = 1;
    else
        return;
    InvalidateRect(HWindow, nullptr, FALSE);
}

// Three albums on when three more follow; when only one or two follow, far enough to
// show the last album on the right card.
void PageForward()
{
    int32_t count = DList->Count();
    // With 10 albums the left card goes 1, 4, 7 and then 8, which puts album 10 on the right; from
    // 8 neither test holds. With three albums or fewer it stays at 1.
    if (CurrentAlbumNum + 3 < count - 1)
        CurrentAlbumNum += 3;
    else if (CurrentAlbumNum + 2 < count)
        CurrentAlbumNum = count - 2;
    else
        return;
    InvalidateRect(HWindow, nullptr, FALSE);
}

void Paint(HWND Window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window, &paint);
    // The off-screen bitmap is made at the first paint and kept. The skin is drawn first, as it
    // covers the whole area, and the finished picture reaches the window in one copy, so
    // half-drawn cards do not show.
    if (TempDC == nullptr) {
        TempDC = CreateCompatibleDC(dc);
        TempBmp = CreateCompatibleBitmap(dc, 1024, 768);
        SelectObject(TempDC, TempBmp);
    }
    BitBlt(TempDC, 0, 0, 1024, 768, SkinDC, 0, 0, SRCCOPY);
    PaintPlaylist(TempDC, 52, 266);
    PaintCard(TempDC, 202, 248, static_cast<uint16_t>(CurrentAlbumNum));
    PaintCard(TempDC, 512, 248, static_cast<uint16_t>(CurrentAlbumNum + 1));
    PaintCard(TempDC, 822, 248, static_cast<uint16_t>(CurrentAlbumNum + 2));
    PaintLibraryNotice(TempDC);
    PaintBooks(TempDC);
    BitBlt(dc, 0, 0, 1024, 768, TempDC, 0, 0, SRCCOPY);
    EndPaint(Window, &paint);
    UpdateWindow(PreviewPanel);
    // The boxes come after the paint, which only reads the jukebox's state.
    if (CoverErrorsWaiting())
        PostMessageA(Window, WM_COVER_ERRORS, 0, 0);
}

void Tick()
{
    mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 40, 40, 0, 0);
    Sleep(40);
    mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, 40, 40, 0, 0);
    // Setting a timer that already exists restarts it, so the next tick is counted from here.
    SetTimer(HWindow, 1, 1000, nullptr);
}

// A code left half typed is dropped after a while without a key.
void WatchCode()
{
    // Each key sets the timer anew, so the time counts from the last one.
    if (!Display.empty() && !PanelFull(Display))
        SetTimer(HWindow, CodeTimer, CodeTimeoutMs, nullptr);
    else
        KillTimer(HWindow, CodeTimer);
}

void CodeTimedOut()
{
    // A timer repeats until killed. The code is tested again because it may have changed since the
    // timer was set.
    KillTimer(HWindow, CodeTimer);
    if (!Display.empty() && !PanelFull(Display)) {
        Display.clear();
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    }
}

void KeyDown(UINT key, LPARAM flags)
{
    // A digit key held down gives one digit; the paging keys repeat.
    bool repeated = (static_cast<uint32_t>(flags) & (1u << 30)) != 0;
    int digit = 0;
    const KeyAction action = ActionOf(key, digit);
    if (repeated && action == KeyAction::digit)
        return;
    // A key taken here goes no further, not even to restart the code timer.
    if (OwnerKey(key, repeated))
        return;
    switch (action) {
    case KeyAction::digit:
        AddFigure(std::string(1, static_cast<char>('0' + digit)));
        break;
    case KeyAction::page_back:
        PageBack();
        break;
    case KeyAction::page_forward:
        PageForward();
        break;
    case KeyAction::clear:
        ShowBooks(false);
        Display.clear();
        InvalidateRect(PreviewPanel, nullptr, TRUE);
        break;
    case KeyAction::quit:
        // DestroyWindow runs the WM_DESTROY case before it returns, so the code timer must not be
        // set after it.
        DestroyWindow(HWindow);
        return;
    default:
        break;
    }
    WatchCode();
}

} // namespace

LRESULT WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    LRESULT result = 0;
    switch (Message) {
    case WM_DESTROY:
        // The web server stops first, as the page's commands act on the queue.
        StopWeb();
        StopQueue();
        StopOwner();
        StopLibrary();
        HwndTask = FindWindowA("Shell_TrayWnd", "");
        ShowWindow(HwndTask, SW_SHOW);
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        Paint(Window);
        return 1;
    case WM_KEYDOWN:
        KeyDown(static_cast<UINT>(WParam), LParam);
        break;
    case WM_KEYUP:
        return 0;
    case WM_TIMER:
        if (WParam == CodeTimer) {
            CodeTimedOut();
        } else if (WParam == FadeTimer) {
            QueueTimer(static_cast<UINT_PTR>(WParam));
        } else if (WParam == NoteTimer || WParam == StaffTimer) {
            OwnerTimer(static_cast<UINT_PTR>(WParam));
        } else {
            // Dispatched once a second by the message loop, and by a box's loop too.
            WatchdogPing();
            Tick();
            QueueTick();
            OwnerTick(PlayingNow().playing);
            WatchMusicFolder();
            if (Owner.strip_detail && Playing)
                InvalidateRect(HWindow, nullptr, FALSE);
        }
        result = 1;
        break;
    case WM_SONG_ENDED:
        QueueMessage(Message);
        ScanUnwatchedLibrary();
        break;
    case WM_SOURCE_OPENED:
        QueueMessage(Message);
        break;
    case WM_COVER_ERRORS:
        ShowCoverErrors();
        break;
    case WM_LIBRARY_CHANGED:
        // The scan is taken over first, because the page's names are read from it.
        TakeLibraryScan();
        WebLibraryChanged();
        break;
    case WM_WEB_COMMAND:
        RunWebCommands();
        break;
    default:
        return DefWindowProcA(Window, Message, WParam, LParam);
    }
    PersistIfChanged();
    PublishWeb();
    return result;
}
