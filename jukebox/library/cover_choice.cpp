/*
 * Picks an album's cover in passes of falling preference, each returning at its first hit, so the
 * order of the passes is the order of preference.
 */
#include "cover_choice.h"

#include <algorithm>

#include "jukebase.h"

const std::vector<std::string>& PictureExtensions()
{
    static const std::vector<std::string> kinds { "jpg", "jpeg", "png" };
    return kinds;
}

namespace {

// "Folder.JPG" has the stem "folder".
bool HasStem(const std::string& name, const char* stem)
{
    const size_t dot = name.rfind('.');
    // Only the name's side is lowered below, so stems must be given in lower case.
    if (dot == std::string::npos || dot != std::char_traits<char>::length(stem))
        return false;
    return std::equal(stem, stem + dot, name.begin(), [](char a, char b) {
        return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
    });
}

} // namespace

CoverChoice ChooseCover(const std::vector<std::string>& Pictures, const AlbumNames& Album)
{
    // The stem is the outer loop, so the stem outranks listing order: with "cover.jpg" listed
    // before "folder.png", "folder.png" is chosen.
    for (const char* stem : { "folder", "cover", "front" })
        for (const std::string& picture : Pictures)
            if (HasStem(picture, stem) && HasExtension(picture, PictureExtensions()))
                return { CoverChoice::From::file, picture };
    if (!Album.songs.empty() && Album.songs.front().picture)
        return { CoverChoice::From::song, Album.songs.front().file };
    for (const std::string& picture : Pictures)
        if (HasExtension(picture, PictureExtensions()))
            return { CoverChoice::From::file, picture };
    return {};
}
