// The jukebox program's module-level state. The window thread alone reads and writes it:
// what other threads learn (the host's finish notification, a source opened, a change in
// the music folder) is posted to the main window as a message.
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

extern std::string MusicPath;
extern std::unique_ptr<StringList> DList, TList, JList, Playlist;
extern int32_t NumTracks[MaxAlbums + 1];
extern int32_t CurrentAlbumNum;
extern std::string Display;
extern bool Playing;
extern bool Attract; // the song playing (or about to) is background music
extern PZSOURCE GS;
extern std::string SongPlaying, SongNext, CurrentTrack, CPic;
extern HWND HWindow, PreviewPanel, HwndTask;
extern HBITMAP SkinBmp, TempBmp;
extern HDC SkinDC, TempDC;
extern HBRUSH BBrush;
extern HFONT HFont_Dig, HFont_T1, HFont_T2, HFont_T3;
extern HINSTANCE HInstance;

// Songs of album n as counted at start-up and again by 0000; albums past the table have
// none.
int32_t TracksOf(int32_t album);
std::string AlbumFolder(int32_t album);
