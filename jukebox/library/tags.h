// Song tags through TagLib: the names and numbers a card shows, and the picture a song
// carries. Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>

// What a song's tags say; empty texts and 0 where a tag is missing.
struct SongTags {
    std::string artist, album_artist, album, title; // UTF-8
    int32_t track = 0, disc = 0;
    bool picture = false; // a picture is embedded
    bool operator==(const SongTags&) const = default;
};

// The tags of the file at LocalPath (ID3v1/v2, Vorbis comments, FLAC, MP4 atoms, APE).
// False, with Tags left empty, when the file cannot be read as a tagged song.
bool ReadSongTags(const std::string& LocalPath, SongTags& Tags);

// The picture embedded in the song at LocalPath: the front cover where one is marked,
// else the first (ID3 APIC, FLAC PICTURE, Vorbis METADATA_BLOCK_PICTURE, MP4 covr).
// False when it holds none.
bool ReadEmbeddedPicture(const std::string& LocalPath, std::string& Bytes);
