// The music library: the folder scan that finds albums, songs and cover pictures, and
// the artist, album and song names cut out of folder and file names. The module keeps
// no state of its own; the lists it fills belong to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "string_list.h"

// Fills FileList with the names of the entries of the folder Dir (a Windows path ending
// in "\") that matter at level Flag: 0 the album folders, 1 the cover pictures (".jpg"),
// 2 the songs (".mp3"), any other value every entry. Names starting with "." and hidden
// or system entries are left out. A null FileList gets a new list, otherwise it is
// cleared first. Returns the number of names taken; 0 when the folder cannot be read.
int32_t ListDirectories(
    std::unique_ptr<StringList>& FileList, const std::string& Dir, int32_t Flag);

// Song title from a song file name with its extension.
std::string GetSongName(const std::string& Name1);
// Artist from an album folder name; "VA" stands for "Various Artists".
std::string GetArtistName(const std::string& Name1);
// Album title from an album folder name; " " when the name holds no title.
std::string GetAlbumName(const std::string& Name1);
