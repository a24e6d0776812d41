#include "OrvexJukebox.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "covers.h"
#include "freeimage.h"
#include "notices.h"
#include "owner.h"
#include "watchdog.h"
#include "win32_files.h"

std::string MusicPath;
std::unique_ptr<StringList> DList, TList, JList, Playlist;
int32_t NumTracks[MaxAlbums + 1];
int32_t CurrentAlbumNum = 1;
std::string Display;
bool Playing = false;
PZSOURCE GS = nullptr;
std::string SongPlaying, SongNext, CurrentTrack, CPic;
HWND HWindow = nullptr, PreviewPanel = nullptr, HwndTask = nullptr;
HBITMAP SkinBmp = nullptr, TempBmp = nullptr;
HDC SkinDC = nullptr, TempDC = nullptr;
HBRUSH BBrush = nullptr;
HFONT HFont_Dig = nullptr, HFont_T1 = nullptr, HFont_T2 = nullptr, HFont_T3 = nullptr;
HINSTANCE HInstance = nullptr;

int32_t TracksOf(int32_t album)
{
    return album >= 1 && album <= MaxAlbums ? NumTracks[album] : 0;
}

std::string AlbumFolder(int32_t album)
{
    return MusicPath + (*DList)[album - 1] + "\\";
}

namespace {

LOGFONTA LFont_Dig, LFont_T1, LFont_T2, LFont_T3;
WNDCLASSA WindowClass, PreviewClass;
POINT PPoint;
MSG AMessage;

// The queue and the playing state (Playlist, GS, Playing, SongPlaying, CurrentTrack) are
// shared by the window thread and the host's notifier thread, which starts the next song
// itself so that nothing the window thread does delays it. Never destroyed: a notice may
// still come while the process ends.
std::mutex& QueueLock = *new std::mutex;
// Set at shut-down: a notice that comes later leaves the queue alone.
bool Closing = false;
std::atomic<uint64_t> Started { 0 };
std::chrono::steady_clock::time_point StartedAt;

// Seeded once a run, so that every start picks other songs. 0000 draws on the window
// thread, background music on the notifier thread: the generator has a lock of its own.
std::mt19937 Random { std::random_device {}() };
std::mutex& RandomLock = *new std::mutex;

const char* const ErrorMark = " ER ";
// Queue entries keep to four digits: album and track numbers above 99 cannot be typed.
constexpr int32_t MaxCode = 99;
constexpr UINT_PTR CodeTimer = 2;
constexpr UINT CodeTimeoutMs = 10000;

// "07" for 7, "12" for 12, "123" for 123.
std::string TwoDigits(int32_t number)
{
    return number < 10 ? "0" + std::to_string(number) : std::to_string(number);
}

// Two decimal digits; false when either is not a digit.
bool ReadNumber(const std::string& text, size_t at, int32_t& number)
{
    if (text.size() < at + 2 || !std::isdigit(static_cast<unsigned char>(text[at]))
        || !std::isdigit(static_cast<unsigned char>(text[at + 1])))
        return false;
    number = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

// A uniform pick from 1 to n, n at least 1.
int32_t Pick(int32_t n)
{
    std::lock_guard guard(RandomLock);
    return std::uniform_int_distribution<int32_t>(1, n)(Random);
}

void ShowError()
{
    Display = ErrorMark;
    InvalidateRect(PreviewPanel, nullptr, TRUE);
}

void Text(HDC dc, int32_t x, int32_t y, const std::string& text)
{
    TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// Row spacing of a card's track list for N rows.
int32_t RowSpacing(int32_t rows)
{
    if (rows >= 16)
        return 17;
    int32_t spacing = static_cast<int32_t>(16.0 / rows * 17.0 + 0.5);
    return spacing > 40 ? 40 : spacing;
}

// A cover file as it is now: its path, size and time of last change.
using CoverFile = std::tuple<std::string, uint64_t, uint64_t>;

CoverFile CoverFileOf(const std::string& path)
{
    WIN32_FIND_DATAA data {};
    HANDLE found = FindFirstFileA(path.c_str(), &data);
    if (found == INVALID_HANDLE_VALUE)
        return { path, 0, 0 };
    FindClose(found);
    return { path, (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
        (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32)
            | data.ftLastWriteTime.dwLowDateTime };
}

// Covers that could not be loaded: each brings its message box once a run and is then
// passed over, until the file changes.
std::set<CoverFile> DamagedCovers;
// The paths of the covers of the paint under way that could not be loaded; their boxes
// come once the picture is on the screen.
std::vector<std::string> CoverErrors;

// True for a cover that failed before and has not changed since.
bool KnownDamaged(const std::string& path)
{
    return DamagedCovers.count(CoverFileOf(path)) > 0;
}

void CoverFailed(const std::string& path)
{
    DamagedCovers.insert(CoverFileOf(path));
    CoverErrors.push_back(path);
}

void ShowCoverErrors()
{
    std::vector<std::string> paths;
    paths.swap(CoverErrors);
    for (const std::string& path : paths)
        MessageBoxA(nullptr, "err", path.c_str(), MB_OK);
}

enum class Cover { drawn, failed, passed_over };

// Draws the album's cover into its square.
Cover PaintCover(HDC HSDC, uint32_t X1, uint32_t Y1, int32_t Album)
{
    CPic = AlbumFolder(Album) + (*JList)[0];
    if (KnownDamaged(CPic))
        return Cover::passed_over;
    HBITMAP Image = nullptr;
    if (!CoverSquare(CPic, Image)) {
        CoverFailed(CPic);
        return Cover::failed;
    }
    if (Image == nullptr)
        return Cover::drawn;
    HDC source = CreateCompatibleDC(HSDC);
    SelectObject(source, Image);
    BitBlt(HSDC, X1 + 20, Y1 + 8, AlbumSize, AlbumSize, source, 0, 0, SRCCOPY);
    DeleteDC(source);
    return Cover::drawn;
}

// One uniform pick from albums 1 to 99 that have songs, tracks 1 to 99; empty when no
// such album exists.
std::string RandomPick()
{
    std::vector<int32_t> albums;
    for (int32_t a = 1; a <= DList->Count() && a <= MaxCode; ++a)
        if (TracksOf(a) > 0)
            albums.push_back(a);
    if (albums.empty())
        return {};
    int32_t a = albums[Pick(static_cast<int32_t>(albums.size())) - 1];
    int32_t t = Pick(std::min(TracksOf(a), MaxCode));
    return TwoDigits(a) + TwoDigits(t);
}

// Up to 100 songs picked at random; none when no album has songs. The picks go by the
// songs the folders hold now: counted at start-up, songs removed since gave entries that
// could not be played.
std::vector<std::string> RandomEntries()
{
    {
        std::lock_guard guard(QueueLock); // background music picks on the notifier thread
        std::unique_ptr<StringList> songs;
        for (int32_t a = 1; a <= DList->Count() && a <= MaxCode; ++a)
            NumTracks[a] = ListDirectories(songs, AlbumFolder(a), 2);
    }
    std::vector<std::string> entries;
    for (int i = 0; i < 100; ++i) {
        std::string code = RandomCode();
        if (code.empty())
            break;
        entries.push_back(code);
    }
    return entries;
}

// The whole album, tracks 1 to its song count but at most 99.
std::vector<std::string> AlbumEntries(int32_t album)
{
    std::vector<std::string> entries;
    for (int32_t t = 1; t <= TracksOf(album) && t <= MaxCode; ++t)
        entries.push_back(TwoDigits(album) + TwoDigits(t));
    return entries;
}

} // namespace

std::mutex& QueueLockOf()
{
    return QueueLock;
}

std::string RandomCode()
{
    // With random_no_repeat a pick among the recent songs is drawn again; when the
    // library is too small for that the last draw stands.
    std::string code;
    for (int tries = 0; tries < 100; ++tries) {
        code = RandomPick();
        if (code.empty() || !PlayedLately(code))
            break;
    }
    Remember(code);
    return code;
}

bool StartEntry(const std::string& entry, bool FollowOn)
{
    int32_t album = 0, track = 0;
    if (entry.size() != 4 || !ReadNumber(entry, 0, album) || !ReadNumber(entry, 2, track))
        return false;
    if (album < 1 || album > DList->Count())
        return false;
    // A list of its own: TList belongs to the cards, drawn on the window thread.
    std::unique_ptr<StringList> songs;
    ListDirectories(songs, AlbumFolder(album), 2);
    if (track < 1 || track > songs->Count())
        return false;
    std::string path = AlbumFolder(album) + (*songs)[track - 1];
    // The host opens local files; the jukebox's paths are Windows paths.
    const std::string local = orvex_local_path(path.c_str());
    PZSOURCE source = zerl_source_create_from_file(local.c_str(), 0);
    if (source == nullptr)
        return false;
    SongStarting(source, entry, (*DList)[album - 1], (*songs)[track - 1], local, FollowOn);
    GS = source;
    SongPlaying = GetSongName((*songs)[track - 1]);
    CurrentTrack = path;
    zerl_source_play(GS, 0);
    zerl_source_set_finish_callback(GS, NextSong);
    Playing = true;
    StartedAt = std::chrono::steady_clock::now();
    ++Started;
    return true;
}

namespace {

// Starts the head of the queue; an entry that cannot be played is dropped for the next.
// True when one was dropped. With QueueLock held.
bool StartHead(bool follow_on)
{
    Playing = false;
    bool dropped = false;
    while (Playlist->Count() > 0) {
        std::string entry = (*Playlist)[0];
        Playlist->Delete(0);
        if (StartEntry(entry, follow_on)) {
            // The song after it is measured while this one plays.
            PrefetchNext();
            return dropped;
        }
        dropped = true;
    }
    SongPlaying = " ";
    return dropped;
}

// [window thread] What a change of the song playing shows.
void ShowSongChange(bool dropped)
{
    if (dropped)
        ShowError();
    else
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    InvalidateRect(HWindow, nullptr, FALSE);
}

// The stop code: the song playing ends and the queue empties.
void StopAll()
{
    PZSOURCE playing = nullptr;
    {
        std::lock_guard guard(QueueLock);
        EndAttract();
        if (Playing && GS != nullptr)
            SongEnding(GS, false);
        playing = Playing ? GS : nullptr;
        GS = nullptr;
        Playlist->Clear();
        Playing = false;
    }
    // Outside the lock: stopping waits for a finish notice under way, which takes it.
    if (playing != nullptr) {
        zerl_source_stop(playing);
        zerl_source_destroy(playing);
    }
}

} // namespace

void AddFigure(const std::string& Fig)
{
    PanelNote.clear();
    if (Display.size() >= 4)
        Display.clear();
    Display += Fig;
    InvalidateRect(PreviewPanel, nullptr, TRUE);
    if (Display.size() != 4)
        return;
    if (Display == "9999" && Owner.stop_code) {
        StopAll();
        InvalidateRect(HWindow, nullptr, FALSE);
        return;
    }
    int32_t album = 0, track = 0;
    if (!ReadNumber(Display, 0, album) || !ReadNumber(Display, 2, track))
        album = track = 0;
    std::vector<std::string> entries;
    if (album == 0 && track == 0) {
        entries = Owner.random_code ? RandomEntries() : std::vector<std::string> {};
        if (entries.empty()) {
            ShowError();
            return;
        }
    }
    if (album < 0 || album > DList->Count()) {
        ShowError();
        return;
    }
    if (track == 0 && album >= 1)
        entries = AlbumEntries(album);
    if (track < 0 || track > TracksOf(album)) {
        ShowError();
        return;
    }
    if (track >= 1 && album >= 1)
        entries.push_back(Display);
    // Each song a credit: a whole album as many as its songs, 0000 what it queues.
    if (!Charge(static_cast<int32_t>(entries.size())))
        return;
    bool started = false, dropped = false;
    {
        std::lock_guard guard(QueueLock);
        // A customer's song ends the background music.
        EndAttract();
        for (const std::string& entry : entries) {
            Playlist->Add(entry);
            Remember(entry);
        }
        if (!Playing) {
            started = true;
            dropped = StartHead(false);
        }
        PrefetchNext();
    }
    if (started)
        ShowSongChange(dropped);
    InvalidateRect(HWindow, nullptr, FALSE);
}

void PlayNextSong()
{
    bool dropped = false;
    {
        std::lock_guard guard(QueueLock);
        dropped = StartHead(false);
    }
    ShowSongChange(dropped);
}

// [notifier thread] Starts the next song at once, whatever the window thread is doing,
// and then tells the window thread, which shows the change.
void NextSong(PZSOURCE GSource)
{
    bool dropped = false;
    {
        std::lock_guard guard(QueueLock);
        // A stop code may have ended that song, and another begun, while the notice was on
        // its way: only the song playing now moves the queue on.
        if (Closing || !Playing || GSource != GS)
            return;
        SongEnding(GS, true);
        zerl_source_destroy(GS);
        GS = nullptr;
        if (Attract)
            PlayAttract(true);
        else
            dropped = StartHead(true);
    }
    PostMessageA(HWindow, WM_SONG_CHANGED, dropped ? 1 : 0, 0);
}

uint64_t SongsStarted()
{
    return Started.load();
}

NowPlaying PlayingNow()
{
    std::lock_guard guard(QueueLock);
    return { Playing, SongPlaying, Playlist ? Playlist->Count() : 0, GS, StartedAt };
}

void PaintCard(HDC HSDC, uint32_t X1, uint32_t Y1, uint16_t Album)
{
    RECT background { static_cast<LONG>(X1) - 150, static_cast<LONG>(Y1),
        static_cast<LONG>(X1) + 150, static_cast<LONG>(Y1) + CardHeight };
    FillRect(HSDC, &background, BBrush);
    if (Album < 1 || Album > DList->Count())
        return;
    ListDirectories(JList, AlbumFolder(Album), 1);
    ListDirectories(TList, AlbumFolder(Album), 2);
    if (JList->Count() > 0 && PaintCover(HSDC, X1, Y1, Album) == Cover::failed)
        return;
    const std::string& folder = (*DList)[Album - 1];
    SetBkMode(HSDC, OPAQUE);
    SetTextColor(HSDC, RGB(255, 255, 255));
    SetBkColor(HSDC, RGB(0, 0, 0));
    SelectObject(HSDC, HFont_T2);
    Text(HSDC, X1 - 140, Y1 + 46, TwoDigits(Album));
    SetBkMode(HSDC, TRANSPARENT);
    SelectObject(HSDC, HFont_T1);
    SetTextColor(HSDC, RGB(0, 0, 0));
    Text(HSDC, X1 - 140, Y1 + 10, GetAlbumName(folder));
    Text(HSDC, X1 - 140, Y1 + 24, GetArtistName(folder));
    int32_t rows = TList->Count() < 20 ? TList->Count() : 20;
    if (rows == 0)
        return;
    int32_t spacing = RowSpacing(rows);
    for (int32_t c = 1; c <= rows; ++c) {
        int32_t y = static_cast<int32_t>(Y1) + 118 + c * spacing;
        SetBkMode(HSDC, OPAQUE);
        SetTextColor(HSDC, RGB(255, 255, 255));
        SetBkColor(HSDC, RGB(0, 0, 0));
        Text(HSDC, X1 - 135, y, TwoDigits(c));
        SetBkMode(HSDC, TRANSPARENT);
        SetTextColor(HSDC, RGB(0, 0, 0));
        Text(HSDC, X1 - 110, y, GetSongName((*TList)[c - 1]));
    }
}

void PaintPlaylist(HDC HSDC, int32_t XPos, int32_t YPos)
{
    PaintCredits(HSDC, XPos, YPos - 90);
    NowPlaying now = PlayingNow();
    if (now.song.empty() || !now.playing)
        return;
    std::string title;
    {
        std::lock_guard guard(QueueLock);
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
    if (Display.size() >= 4) {
        Sleep(800);
        Display.clear();
        InvalidateRect(Window, nullptr, FALSE);
    }
    return 1;
}

namespace {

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
    BitBlt(dc, 0, 0, 1024, 768, TempDC, 0, 0, SRCCOPY);
    EndPaint(Window, &paint);
    UpdateWindow(PreviewPanel);
    ShowCoverErrors();
}

void Tick()
{
    mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, 40, 40, 0, 0);
    Sleep(40);
    mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, 40, 40, 0, 0);
    SetTimer(HWindow, 1, 1000, nullptr);
}

// A code left half typed is dropped after a while without a key.
void WatchCode()
{
    if (!Display.empty() && Display.size() < 4)
        SetTimer(HWindow, CodeTimer, CodeTimeoutMs, nullptr);
    else
        KillTimer(HWindow, CodeTimer);
}

void CodeTimedOut()
{
    KillTimer(HWindow, CodeTimer);
    if (!Display.empty() && Display.size() < 4) {
        Display.clear();
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    }
}

bool IsDigitKey(UINT key)
{
    return (key >= '0' && key <= '9') || (key >= VK_NUMPAD0 && key <= VK_NUMPAD9);
}

void KeyDown(UINT key, LPARAM flags)
{
    // A digit key held down gives one digit; the paging keys repeat.
    bool repeated = (static_cast<uint32_t>(flags) & (1u << 30)) != 0;
    if (repeated && IsDigitKey(key))
        return;
    if (OwnerKey(key, repeated))
        return;
    if (key >= '0' && key <= '9')
        AddFigure(std::string(1, static_cast<char>(key)));
    else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
        AddFigure(std::string(1, static_cast<char>('0' + (key - VK_NUMPAD0))));
    else if (key == 'A' || key == VK_SUBTRACT)
        PageBack();
    else if (key == 'S' || key == VK_ADD)
        PageForward();
    else if (key == 'R' || key == VK_DECIMAL) {
        Display.clear();
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    } else if (key == VK_ESCAPE) {
        DestroyWindow(HWindow);
        return;
    }
    WatchCode();
}

} // namespace

LRESULT WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam)
{
    switch (Message) {
    case WM_DESTROY: {
        std::lock_guard guard(QueueLock);
        StopOwner();
    }
        HwndTask = FindWindowA("Shell_TrayWnd", "");
        ShowWindow(HwndTask, SW_SHOW);
        PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        Paint(Window);
        return 1;
    case WM_KEYDOWN:
        KeyDown(static_cast<UINT>(WParam), LParam);
        return 0;
    case WM_KEYUP:
        return 0;
    case WM_TIMER:
        if (WParam == CodeTimer) {
            CodeTimedOut();
        } else if (WParam == FadeTimer || WParam == NoteTimer) {
            OwnerTimer(static_cast<UINT_PTR>(WParam));
        } else {
            // Dispatched once a second by the message loop, and by a box's loop too.
            WatchdogPing();
            Tick();
            bool started = false;
            {
                std::lock_guard guard(QueueLock);
                started = OwnerTick();
            }
            if (started)
                ShowSongChange(false);
        }
        return 1;
    case WM_SONG_CHANGED:
        ShowSongChange(WParam != 0);
        return 0;
    default:
        return DefWindowProcA(Window, Message, WParam, LParam);
    }
}

bool StartJukebox()
{
    LFont_Dig = {};
    LFont_Dig.lfHeight = -72;
    LFont_Dig.lfWeight = 500;
    LFont_Dig.lfOutPrecision = OUT_CHARACTER_PRECIS;
    std::strcpy(LFont_Dig.lfFaceName, "Digital-7 Mono");
    HFont_Dig = CreateFontIndirectA(&LFont_Dig);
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
    ListDirectories(DList, MusicPath, 0);
    for (int32_t n = 1; n <= DList->Count() && n <= MaxAlbums; ++n)
        NumTracks[n] = ListDirectories(JList, AlbumFolder(n), 2);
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
    Playlist = std::make_unique<StringList>();
    PlayNextSong();
    // Before the first paint: a damaged cover's box at start-up must not hold the tick,
    // and with it background music, until someone closes it.
    SetTimer(HWindow, 1, 1000, nullptr);
    // The first paint waits for the skin: painted before it, every cover was decoded
    // twice and a damaged cover's box came twice.
    UpdateWindow(HWindow);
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
    std::lock_guard guard(QueueLock);
    Closing = true;
    return 0;
}
