// Which picture is an album's cover.
#pragma once

#include <string>
#include <vector>

#include "album_names.h"

struct CoverChoice {
    enum class From { none, file, song };
    From from = From::none;
    std::string name; // the picture file's name, or the song's whose picture it is
    bool operator==(const CoverChoice&) const = default;
};

// The kinds of picture file an owner names a cover: .jpg, .jpeg, .png.
const std::vector<std::string>& PictureExtensions();

// As owners name covers: folder, cover or front (.jpg, .jpeg, .png, any case) first, then
// the picture embedded in the album's first song, then the first picture file. Pictures
// are the album folder's picture names in listing order.
CoverChoice ChooseCover(const std::vector<std::string>& Pictures, const AlbumNames& Album);
