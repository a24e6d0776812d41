/*
 * Brings the program up in one fixed order on the thread that then runs the message loop. Fonts
 * and the window come first, then plug-ins, settings and library, then the panel, skin, queue and
 * web link. A missing plug-in folder, font or skin is reported and start-up goes on; only a
 * failing FreeImage_TypeInit makes StartJukebox return false, and RunJukebox then ends without
 * entering the loop.
 */
#include "startup.h"

#include <cstring>
#include <iostream>
#include <malloc.h>

#include "OrvexJukebox.h"
#include "freeimage.h"
#include "music_library.h"
#include "notices.h"
#include "owner.h"
#include "persist.h"
#include "queue.h"
#include "strip.h"
#include "watchdog.h"
#include "web_link.h"
#include "window.h"

namespace {

LOGFONTA LFont_Dig, LFont_T1, LFont_T2, LFont_T3;
WNDCLASSA WindowClass;
POINT PPoint;
MSG AMessage;

} // namespace

bool StartJukebox()
{
    LFont_Dig = {};
    LFont_Dig.lfHeight = -72;
    LFont_Dig.lfWeight = 500;
    LFont_Dig.lfOutPrecision = OUT_CHARACTER_PRECIS;
    std::strcpy(LFont_Dig.lfFaceName, "Digital-7 Mono");
    HFont_Dig = CreateFontIndirectA(&LFont_Dig);
    // Copies LFont_Dig and changes height, weight and face, so LFont_Dig must be filled before the
    // first call; the other fields, such as the precision, carry over.
    auto arial = [](LOGFONTA& font, LONG height) {
        font = LFont_Dig;
        font.lfHeight = height;
        font.lfWeight = 700;
        std::strcpy(font.lfFaceName, "Arial");
        return CreateFontIndirectA(&font);
    };
    HFont_T1 = arial(LFont_T1, -14);
    HFont_T2 = arial(LFont_T2, -32);
    HFont_T3 = arial(LFont_T3, -18);
    BBrush = CreateSolidBrush(RGB(247, 241, 200));

    WindowClass = {};
    WindowClass.style = 3;
    WindowClass.lpfnWndProc = WindowProc;
    WindowClass.hInstance = HInstance;
    WindowClass.hIcon = LoadIconA(HInstance, MAKEINTRESOURCEA(234));
    WindowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    WindowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    WindowClass.lpszMenuName = "Files";
    WindowClass.lpszClassName = AppName;
    // CreateWindowExA already sends messages to WindowProc before it returns, so the shared lists
    // and Display are put in a known state first.
    DList.reset();
    TList.reset();
    JList.reset();
    Playlist.reset();
    Display.clear();
    RegisterClassA(&WindowClass);
    HWindow = CreateWindowExA(0, AppName, AppName, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
        1024, 848, nullptr, nullptr, HInstance, nullptr);

    if (!PluginFolderFound("addons"))
        ReportMissing("plug-in folder", "addons", "only MP3 files play, without effects");
    zerl_init("addons");

    MusicPath = "C:\\MUSIC\\";
    // The settings choose what the scan takes for songs and names.
    Owner = ReadSettings(SettingsPath(), std::cerr);
    StartLibrary(Owner);
    ReportLibrary();
    StartOwner();
    CurrentAlbumNum = 1;

    if (!FreeImage_TypeInit()) {
        MessageBoxA(nullptr, "err", "1", MB_OK);
        return false;
    }

    InvalidateRect(HWindow, nullptr, FALSE);
    Playing = false;
    ShowWindow(HWindow, SW_SHOW);
    PPoint = { 0, 0 };
    ClientToScreen(HWindow, &PPoint);
    // Moves the window up and left by the client area's offset, so that borders and title fall off
    // the screen: a client origin at (8, 31) puts the window at (-8, -31).
    SetWindowPos(HWindow, HWND_TOPMOST, -PPoint.x, -PPoint.y, 1064, 848, SWP_SHOWWINDOW);

    CreatePanel(HWindow);
    if (AddFontResourceA("digital-7 (mono).ttf") == 0) {
        ReportMissing("font file", "digital-7 (mono).ttf", "the panel shows another face");
        MessageBoxA(nullptr, "", "g", MB_OK);
    }
    SkinBmp = reinterpret_cast<HBITMAP>(
        LoadImageA(nullptr, "skin5.bmp", IMAGE_BITMAP, 1024, 768, LR_LOADFROMFILE));
    if (SkinBmp == nullptr) {
        ReportMissing("skin", "skin5.bmp", "the background stays black");
        MessageBoxA(nullptr, "", "b", MB_OK);
    }
    SkinDC = CreateCompatibleDC(nullptr);
    SelectObject(SkinDC, SkinBmp);
    HwndTask = FindWindowA("Shell_TrayWnd", "");
    TempDC = nullptr;
    SongPlaying.clear();
    SongNext.clear();
    // The order matters: StartQueue begins with an empty queue, so what was saved is given back
    // after it, and PlayNextSong follows so that it finds those songs.
    StartQueue();
    // Paid songs and credits a restart must give back.
    StartPersist();
    PlayNextSong();
    StartWeb();
    // Before the first paint: a damaged cover's box at start-up must not hold the tick,
    // and with it background music, until someone closes it.
    SetTimer(HWindow, 1, 1000, nullptr);
    // The first paint waits for the skin: painted before it, every cover was decoded
    // twice and a damaged cover's box came twice.
    UpdateWindow(HWindow);
    malloc_trim(0);
    WatchdogReady();

    ShowCursor(FALSE);
    SetFocus(HWindow);
    return true;
}

int RunJukebox()
{
    if (!StartJukebox())
        return 0;
    while (GetMessageA(&AMessage, nullptr, 0, 0)) {
        TranslateMessage(&AMessage);
        DispatchMessageA(&AMessage);
    }
    // Reached once WM_QUIT makes GetMessageA return 0. A failed start returns earlier, before
    // StartWeb has run, and so has nothing to stop here.
    StopWeb();
    return 0;
}
