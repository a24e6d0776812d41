// Feeds any byte string to the three name functions and checks what every result must
// be: trimmed, cut out of the name with its underscores made spaces, and free of the
// characters the cut stops at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jukebase.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool is_trimmed(const std::string& text)
{
    return text.empty()
        || (static_cast<unsigned char>(text.front()) > 32
            && static_cast<unsigned char>(text.back()) > 32);
}

void check_cut(const std::string& result, const std::string& spaced)
{
    require(is_trimmed(result));
    require(result.find('_') == std::string::npos);
    require(result.find_first_of("(-") == std::string::npos);
    require(spaced.find(result) != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    std::string spaced = name;
    for (char& c : spaced)
        if (c == '_')
            c = ' ';

    const std::string song = GetSongName(name);
    check_cut(song, spaced);
    require(song.size() + 4 <= name.size() || song.empty());

    const std::string artist = GetArtistName(name);
    if (artist != "Various Artists")
        check_cut(artist, spaced);

    const std::string album = GetAlbumName(name);
    require(album == " "
        || (!album.empty() && is_trimmed(album) && album.find('_') == std::string::npos
            && spaced.find(album) != std::string::npos));
    return 0;
}
