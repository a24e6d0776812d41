// The music library: the folder scan that finds albums, songs and cover pictures, and
// the artist, album and song names cut out of folder and file names. The module keeps
// no state of its own; the lists it fills belong to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "string_list.h"

// The kinds of file that are songs, as lower-case extensions without the dot: "mp3"
// until start-up sets the owner's choice, before any other thread lists folders.
void SetSongExtensions(std::vector<std::string> Extensions);
const std::vector<std::string>& SongExtensions();
// True when Name ends in "." and one of Extensions (lower case), in any letter case.
bool HasExtension(const std::string& Name, const std::vector<std::string>& Extensions);

// Fills FileList with the names of the entries of the folder Dir (a Windows path ending
// in "\") that matter at level Flag: 0 the album folders, 1 the cover pictures (".jpg"),
// 2 the songs (SongExtensions), any other value every entry. Names starting with "." and hidden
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
