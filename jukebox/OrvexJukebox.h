// The jukebox program: its module-level state and procedures. One thread runs all of
// them; the host's finish notification only posts a message to the main window.
#pragma once

#include <memory>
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

// Posted by the host's finish notification to the main window.
inline constexpr UINT WM_SONG_FINISHED = WM_APP + 1;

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
// The window-thread half of NextSong, run when its message arrives.
void SongFinished();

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
