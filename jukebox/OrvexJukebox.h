// The jukebox program: its module-level state and procedures. The window thread runs
// them, but for the host's finish notification, which starts the next song on the host's
// thread and then posts a message to the main window; the queue and the playing state
// are guarded by a lock between the two.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "jukebase.h"
#include "win32.h"
#include "zerl.h"

inline constexpr const char* AppName = "Orvex-Jukebox";
inline constexpr int AlbumSize = 120;
inline constexpr const char* PreviewName = "Preview";
inline constexpr int CardWidth = 300;
inline constexpr int CardHeight = 500;
inline constexpr int MaxAlbums = 2000;

// Posted by the host's finish notification to the main window once the next song has
// started; WParam is 1 when an entry could not be played on the way.
inline constexpr UINT WM_SONG_CHANGED = WM_APP + 1;

extern std::string MusicPath;
extern std::unique_ptr<StringList> DList, TList, JList, Playlist;
extern int32_t NumTracks[MaxAlbums + 1];
extern int32_t CurrentAlbumNum;
extern std::string Display;
extern bool Playing;
extern PZSOURCE GS;
extern std::string SongPlaying, SongNext, CurrentTrack, CPic;
extern HWND HWindow, PreviewPanel, HwndTask;
extern HBITMAP SkinBmp, TempBmp;
extern HDC SkinDC, TempDC;
extern HBRUSH BBrush;
extern HFONT HFont_Dig, HFont_T1, HFont_T2, HFont_T3;
extern HINSTANCE HInstance;

// Song queue and playback.
void AddFigure(const std::string& Fig);
void PlayNextSong();
void NextSong(PZSOURCE GSource);

// The lock of the queue and the playing state, which the host's notifier thread shares.
std::mutex& QueueLockOf();
// [with the queue's lock held] Starts the song of one queue entry as it is on disk
// now; false when it cannot be played. `FollowOn` when it follows a song that ended.
bool StartEntry(const std::string& Entry, bool FollowOn);
// A song 0000 may pick, from albums 1 to 99 that have songs; empty when none has.
std::string RandomCode();
// Songs of album n as counted at start-up; albums past the table have none.
int32_t TracksOf(int32_t album);
std::string AlbumFolder(int32_t album);

// What plays, read under the queue's lock: for the strip, and for tests and the soak run.
struct NowPlaying {
    bool playing;
    std::string song;
    int32_t queued;
    PZSOURCE source;
    std::chrono::steady_clock::time_point since; // when that song started
};
NowPlaying PlayingNow();
// Songs started since the program began.
uint64_t SongsStarted();

// Drawing.
void PaintCard(HDC HSDC, uint32_t X1, uint32_t Y1, uint16_t Album);
void PaintPlaylist(HDC HSDC, int32_t XPos, int32_t YPos);
void CreatePanel(HWND Parent);

LRESULT WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
LRESULT PanelProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);

// Start-up up to the message loop; false when the program must end at once.
bool StartJukebox();
// Start-up, message loop and shut-down; the process's exit code.
int RunJukebox();
