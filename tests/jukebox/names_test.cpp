/*
 * Tables of folder and file names with the artist, album and song titles that GetArtistName,
 * GetAlbumName and GetSongName must read from them. Each function takes the whole raw name, so
 * they can be called in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "jukebase.h"

namespace {

TEST(Names, AlbumFoldersGiveArtistAndTitle)
{
    struct Case {
        std::string folder, artist, album;
    };
    // Up to two leading digits go, so "123 Artist" leaves "3 Artist", but not after a blank, as in
    // " \t07 Artist". The first hyphen left splits artist from album; later ones stay in the
    // album. Without an album the result is one blank, not an empty string. Only upper-case VA is
    // spelled out.
    const Case cases[] = {
        { "05_-_Artist_-_Album_(Remaster)", "Artist", "Album (Remaster)" },
        { "VA - Hits", "Various Artists", "Hits" },
        { "Album", "Album", " " },
        { "va - Hits", "va", "Hits" },
        { "VA (Best Of)", "Various Artists", " " },
        { "Artist -", "Artist", " " },
        { "-Album", "Album", " " },
        { "12 Artist-Album-Deluxe", "Artist", "Album-Deluxe" },
        { "123 Artist - Album", "3 Artist", "Album" },
        { "01.-Artist - Album", "Artist", "Album" },
        { " \t07 Artist - Album \r", "07 Artist", "Album" },
        { "", "", " " },
        { "42", "", " " },
        // Bytes above 127 are letters, not blanks.
        { "\u00C4rzte - D\u00E9but\u00A0", "\u00C4rzte", "D\u00E9but\u00A0" },
        { "\240Artist - Album", "\240Artist", "Album" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetArtistName(c.folder), c.artist) << c.folder;
        EXPECT_EQ(GetAlbumName(c.folder), c.album) << c.folder;
    }
}

TEST(Names, SongFilesGiveTheTitle)
{
    struct Case {
        std::string file, song;
    };
    // The title ends at a hyphen or an opening bracket, so "Artist - Song.mp3" gives "Artist" and
    // a name whose bracket comes first gives nothing. "b.mp" comes out empty, like ".mp3": four
    // characters go from the end, whatever they are.
    const Case cases[] = {
        { "01 - Song (Live).mp3", "Song" },
        { "Artist - Song.mp3", "Artist" },
        { "3.Song.mp3", "Song" },
        { "123 Song.mp3", "3 Song" },
        { "07_My_Song.MP3", "My Song" },
        { "01_-_(Live)_Song.mp3", "" },
        { "a.mp3", "a" },
        { "b.mp", "" },
        { ".mp3", "" },
        { "12.mp3", "" },
        { "", "" },
        { "02 J\xC3\xB3ga.mp3", "J\xC3\xB3ga" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSongName(c.file), c.song) << c.file;
}

} // namespace
