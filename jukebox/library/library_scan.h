// The music library read in one pass: the albums in folder order, each with its names,
// its songs in order and its cover, from the names alone or with the songs' tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "album_names.h"
#include "cover_choice.h"
#include "tag_cache.h"

struct Album {
    std::string folder; // its folder's name in the music folder
    AlbumNames names;
    std::vector<std::string> pictures; // picture files in listing order
    CoverChoice cover;
};

struct LibraryScan {
    std::vector<Album> albums;
    // A song still being written was left out: it is listed by a scan a second later.
    bool settling = false;
};

// A song whose last write is this recent is still being copied.
inline constexpr uint64_t SettleTicks = 10'000'000; // one second in FILETIME steps

// Now, in FILETIME steps since 1601.
uint64_t FileTimeNow();

// The albums of MusicPath (a Windows path ending in "\"): its sub-folders as
// ListDirectories gives them, at most Limit. Songs are the kinds of SongExtensions(), but
// those written in the last second before Now. Without Tags, names are cut from the
// folder and file names, songs come in listing order and the cover is the first .jpg;
// Now 0 takes every song, however recent (a start-up cannot tell a copy under way);
// with Tags, names and order come from the songs' tags and the cover as ChooseCover
// picks it.
LibraryScan ScanLibrary(
    const std::string& MusicPath, TagCache* Tags, uint64_t Now, size_t Limit = SIZE_MAX);
