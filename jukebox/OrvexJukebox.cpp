/*
 * Holds the jukebox's shared state and two lookups from an album number, counted from 1.
 */
#include "OrvexJukebox.h"

std::string MusicPath;
std::unique_ptr<StringList> DList, TList, JList, Playlist;
// One slot more than MaxAlbums, so the album number is the index; TracksOf never reads slot 0.
int32_t NumTracks[MaxAlbums + 1];
int32_t CurrentAlbumNum = 1;
std::string Display;
bool Playing = false;
bool Attract = false;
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
    // No separator is added after MusicPath, so it must end in one.
    return MusicPath + (*DList)[album - 1] + "\\";
}
