#include "album_names.h"

#include <algorithm>
#include <climits>
#include <string_view>
#include <tuple>

#include "jukebase.h"

namespace {

// Tags padded with blanks (ID3v1) or left blank count as missing.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}

// The one value every song that has one agrees on; empty when none has one or they differ.
template <class Get>
std::string_view Common(const std::vector<SongTags>& tags, Get get, bool& differ)
{
    std::string_view common;
    differ = false;
    for (const SongTags& tag : tags) {
        const std::string_view value = Trimmed(get(tag));
        if (value.empty())
            continue;
        if (common.empty())
            common = value;
        else if (value != common)
            differ = true;
    }
    return differ ? std::string_view() : common;
}

} // namespace

AlbumNames NamesFromFolder(const std::string& Folder, const std::vector<std::string>& Files)
{
    AlbumNames album { GetArtistName(Folder), GetAlbumName(Folder), {} };
    album.songs.reserve(Files.size());
    for (const std::string& file : Files)
        album.songs.push_back({ file, GetSongName(file), album.artist, 0, 0, false });
    return album;
}

AlbumNames NamesFromTags(const std::string& Folder, const std::vector<std::string>& Files,
    const std::vector<SongTags>& Tags)
{
    AlbumNames album;
    bool differ = false;
    // An album artist names the whole album; else the artist all songs share.
    std::string_view artist = Common(
        Tags, [](const SongTags& t) -> const std::string& { return t.album_artist; }, differ);
    if (artist.empty() && !differ)
        artist = Common(
            Tags, [](const SongTags& t) -> const std::string& { return t.artist; }, differ);
    album.artist = artist.empty() ? GetArtistName(Folder) : std::string(artist);
    const std::string_view title = Common(
        Tags, [](const SongTags& t) -> const std::string& { return t.album; }, differ);
    album.title = title.empty() ? GetAlbumName(Folder) : std::string(title);

    // A song with a track but no disc is on the first; one with neither comes last. Files
    // come in name order, so their position settles the rest.
    using Key = std::tuple<int32_t, int32_t, size_t>;
    std::vector<Key> keys;
    keys.reserve(Files.size());
    for (size_t i = 0; i < Files.size(); ++i) {
        const SongTags none;
        const SongTags& tag = i < Tags.size() ? Tags[i] : none;
        const int32_t disc = tag.disc > 0 ? tag.disc : tag.track > 0 ? 1 : INT_MAX;
        keys.emplace_back(disc, tag.track > 0 ? tag.track : INT_MAX, i);
    }
    std::sort(keys.begin(), keys.end());
    album.songs.reserve(Files.size());
    for (const auto& [disc, track, i] : keys) {
        const std::string& file = Files[i];
        if (i >= Tags.size()) {
            album.songs.push_back({ file, GetSongName(file), album.artist, 0, 0, false });
            continue;
        }
        const SongTags& tag = Tags[i];
        const std::string_view name = Trimmed(tag.title), by = Trimmed(tag.artist);
        album.songs.push_back({ file, name.empty() ? GetSongName(file) : std::string(name),
            by.empty() ? album.artist : std::string(by), tag.disc, tag.track, tag.picture });
    }
    return album;
}
