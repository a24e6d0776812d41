// An album's names and the order of its songs: cut from the folder and file names, as
// the described jukebox does, or taken from the songs' tags where they have them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tags.h"

struct Track {
    std::string file; // its name in the album folder
    std::string title; // as a card shows it
    std::string artist; // its own artist, else the album's
    int32_t disc = 0, track = 0; // from the tags; 0 when none
    bool picture = false; // it carries a picture
};

struct AlbumNames {
    std::string artist, title;
    std::vector<Track> songs; // track 1 first
};

// From the folder name and the song file names alone, in the order the files are given.
AlbumNames NamesFromFolder(const std::string& Folder, const std::vector<std::string>& Files);

// From the tags (Tags[i] of Files[i], the files in listing order), the folder and file
// names where a tag is missing.
// The songs come in disc and track order, then by name (a song without a track number
// after those with one, on the first disc when it names none); an album artist tag names
// the album, and an album whose songs name several artists keeps the folder's artist.
AlbumNames NamesFromTags(const std::string& Folder, const std::vector<std::string>& Files,
    const std::vector<SongTags>& Tags);
