/*
 * Lists the entries of a library folder by level and cuts artist, album and song names out of
 * folder and file names. The song extensions are shared by the whole module and decide both the
 * search pattern and the sifting of a song listing. The three name functions first clean the raw
 * name with the same helper, then take the part before or after a dash.
 */
#include "jukebase.h"

#include <algorithm>
#include <string_view>

#include "win32_files.h"

namespace {

std::vector<std::string> Songs { "mp3" };

// Changes ASCII letters only, independent of the locale, so the bytes of UTF-8 names pass through
// unchanged.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void SetSongExtensions(std::vector<std::string> Extensions)
{
    Songs = std::move(Extensions);
}

const std::vector<std::string>& SongExtensions()
{
    // This refers to the live list, so a later SetSongExtensions changes what the caller sees.
    return Songs;
}

bool HasExtension(const std::string& Name, const std::vector<std::string>& Extensions)
{
    // The last dot counts: "a.b.MP3" is compared as "MP3".
    const size_t dot = Name.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string_view given = std::string_view(Name).substr(dot + 1);
    // Both ranges are given with their ends, so lengths must agree and "mp" does not match "mp3".
    // Only the name's letters are lowered, hence the rule that the extensions come in lower case.
    for (const std::string& extension : Extensions)
        if (std::equal(given.begin(), given.end(), extension.begin(), extension.end(),
                [](char a, char b) { return Lower(a) == b; }))
            return true;
    return false;
}

int32_t ListDirectories(std::unique_ptr<StringList>& FileList, const std::string& Dir, int32_t Flag)
{
    if (!FileList)
        FileList = std::make_unique<StringList>();
    else
        FileList->Clear();
    // One kind of song is searched for by its pattern; several by every entry, sifted.
    const bool sifted = Flag == 2 && Songs.size() != 1;
    // An empty extension list also counts as sifted, so Songs[0] is read only when it exists; the
    // sifting then lets no song through.
    const std::string extension = Flag == 1 ? ".jpg" : Flag == 2 && !sifted ? "." + Songs[0] : "";
    const std::string pattern = Dir + "*" + extension;

    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int32_t count = 0;
    do {
        // In this loop a continue still runs the FindNextFileA condition, so a skipped entry does
        // not stall the search.
        const DWORD attributes = entry.dwFileAttributes;
        if (entry.cFileName[0] == '.'
            || (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
            continue;
        if (Flag == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            continue;
        if (sifted && !HasExtension(entry.cFileName, Songs))
            continue;
        FileList->Add(entry.cFileName);
        ++count;
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return count;
}

namespace {

// Bytes above 127 (UTF-8 names) are letters here, never blanks: compare unsigned.
bool is_blank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::string trimmed(std::string_view text)
{
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

void drop_first_if(std::string& text, bool (*wanted)(char))
{
    if (!text.empty() && wanted(text.front()))
        text.erase(0, 1);
}

// Underscores become spaces, the song's extension and up to two leading digits go, and
// a "." and then a "-" at the front are dropped between trims.
std::string prepared(const std::string& name, bool is_song)
{
    // "01_-_Some_Song.mp3" becomes "01 - Some Song" without its ending, then "- Some Song" once
    // the digits and blanks go, and finally "Some Song".
    std::string text = name;
    std::replace(text.begin(), text.end(), '_', ' ');
    if (is_song)
        text.resize(text.size() >= 4 ? text.size() - 4 : 0);
    // One digit goes per call, so a third stays: "1999 Hits" becomes "99 Hits".
    drop_first_if(text, is_digit);
    drop_first_if(text, is_digit);
    text = trimmed(text);
    drop_first_if(text, [](char c) { return c == '.'; });
    drop_first_if(text, [](char c) { return c == '-'; });
    return trimmed(text);
}

std::string before_bracket_or_dash(const std::string& text)
{
    // Without a bracket or dash the search gives npos, and substr then takes the whole text.
    return trimmed(std::string_view(text).substr(0, text.find_first_of("(-")));
}

} // namespace

std::string GetSongName(const std::string& Name1)
{
    return before_bracket_or_dash(prepared(Name1, true));
}

std::string GetArtistName(const std::string& Name1)
{
    std::string artist = before_bracket_or_dash(prepared(Name1, false));
    return artist == "VA" ? "Various Artists" : artist;
}

std::string GetAlbumName(const std::string& Name1)
{
    const std::string text = prepared(Name1, false);
    // A "-" in the last position introduces no title.
    const size_t dash = text.empty() ? std::string::npos : text.find('-');
    // "Artist - Title" gives "Title"; the text is already trimmed, so "Artist - " ends in its dash
    // and gives the blank title.
    if (dash == std::string::npos || dash + 1 == text.size())
        return " ";
    return trimmed(std::string_view(text).substr(dash + 1));
}
