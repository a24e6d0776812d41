// What the jukebox tells the staff when something it needs is missing: a line on stderr
// for every file or folder it did not find, and a notice over the cards while the music
// folder gives no albums.
#pragma once

#include <string>

#include "win32.h"

// Says on stderr that a file or folder the program takes from its current folder is not
// there, naming where it was looked for, and what follows.
void ReportMissing(const char* What, const char* Name, const char* Consequence);
// True when the plug-in folder can be read.
bool PluginFolderFound(const char* Folder);
// After the scan: says on stderr when the music folder gave no albums, and why.
void ReportLibrary();
// On the tick: the notice while the music folder is gone, and gone again once it is back.
void WatchMusicFolder();
// The notice over the cards while there are no albums.
void PaintLibraryNotice(HDC HSDC);
