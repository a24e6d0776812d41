#include "album_names.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include "jukebase.h"

namespace {

// Tags padded with blanks (ID3v1) or left blank count as missing.
std::string Trimmed(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.substr(begin, end - begin);
}

// The one value every song that has one agrees on; empty when none has one or they differ.
template <class Get> std::string Common(const std::vector<SongTags>& tags, Get get, bool& differ)
{
    std::string common;
    differ = false;
    for (const SongTags& tag : tags) {
        const std::string value = Trimmed(get(tag));
        if (value.empty())
            continue;
        if (common.empty())
            common = value;
        else if (value != common)
            differ = true;
    }
    return differ ? std::string() : common;
}

std::string UpperName(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

} // namespace

AlbumNames NamesFromFolder(const std::string& Folder, const std::vector<std::string>& Files)
{
    AlbumNames album { GetArtistName(Folder), GetAlbumName(Folder), {} };
    for (const std::string& file : Files)
        album.songs.push_back({ file, GetSongName(file), album.artist, 0, 0, false });
    return album;
}

AlbumNames NamesFromTags(const std::string& Folder, const std::vector<std::string>& Files,
    const std::vector<SongTags>& Tags)
{
    AlbumNames album = NamesFromFolder(Folder, Files);
    bool differ = false;
    // An album artist names the whole album; else the artist all songs share.
    std::string artist = Common(
        Tags, [](const SongTags& t) { return t.album_artist; }, differ);
    if (artist.empty() && !differ)
        artist = Common(
            Tags, [](const SongTags& t) { return t.artist; }, differ);
    if (!artist.empty())
        album.artist = artist;
    const std::string title = Common(
        Tags, [](const SongTags& t) { return t.album; }, differ);
    if (!title.empty())
        album.title = title;
    for (size_t i = 0; i < album.songs.size() && i < Tags.size(); ++i) {
        Track& song = album.songs[i];
        const SongTags& tag = Tags[i];
        if (std::string name = Trimmed(tag.title); !name.empty())
            song.title = name;
        if (std::string name = Trimmed(tag.artist); !name.empty())
            song.artist = name;
        song.disc = tag.disc;
        song.track = tag.track;
        song.picture = tag.picture;
    }
    // A song with a track but no disc is on the first; one with neither comes last. The
    // keys are made once: a large library is sorted at every start.
    using Key = std::tuple<int32_t, int32_t, std::string, size_t>;
    std::vector<Key> keys;
    keys.reserve(album.songs.size());
    for (size_t i = 0; i < album.songs.size(); ++i) {
        const Track& s = album.songs[i];
        const int32_t disc = s.disc > 0 ? s.disc : s.track > 0 ? 1 : INT_MAX;
        keys.emplace_back(disc, s.track > 0 ? s.track : INT_MAX, UpperName(s.file), i);
    }
    // The listing's own order (by upper-case name, then as written) settles the rest.
    std::sort(keys.begin(), keys.end());
    std::vector<Track> ordered;
    ordered.reserve(keys.size());
    for (const Key& key : keys)
        ordered.push_back(std::move(album.songs[std::get<3>(key)]));
    album.songs = std::move(ordered);
    return album;
}
