// The library the cards show and the codes name: the last scan of the music folder,
// made at start-up and again whenever the watcher reports a change (or, on a folder that
// cannot be watched, at each song change). A new scan replaces the shown one on the
// window thread, which alone reads it: album numbers follow the new order, the songs
// queued keep their files, and codes typed mean what the cards then show.
#pragma once

#include <cstdint>
#include <string>

#include "library_scan.h"
#include "settings.h"
#include "win32.h"

// Posted to the main window when a scan made on the watcher's thread is ready.
inline constexpr UINT WM_LIBRARY_CHANGED = WM_APP + 8;

// [window thread] After zerl_init: the kinds of song, the names and the width of codes
// as the owner chose them; the first scan (DList and NumTracks), and the watcher.
void StartLibrary(const Settings& Chosen);
// [window thread] At shut-down: the watcher ends.
void StopLibrary();
// [window thread] WM_LIBRARY_CHANGED: the scan that is ready replaces the one shown.
void TakeLibraryScan();
// [window thread] A song changed: a folder that cannot be watched is scanned again, on a
// thread of its own (WM_LIBRARY_CHANGED follows).
void ScanUnwatchedLibrary();
// [window thread] The library scanned again at once, every song or (`settle`) those not
// written in the last second: 0000 picks from the songs there are.
void ScanLibraryNow(bool settle = false);

// [window thread] The album of number n as the cards show it; null outside 1 to count.
const Album* ShownAlbum(int32_t n);

// The folder and file of a track of an album; false when the
// album or the track is not there.
bool SongFileOf(int32_t album, int32_t track, std::string& folder, std::string& file);

// The artist, album and title of a song shown, by its folder
// and file; cut from the names where the song is not (or no longer) shown.
struct SongNames {
    std::string artist, album, title;
};
SongNames SongNamesOf(const std::string& folder, const std::string& file);
