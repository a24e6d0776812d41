/*
 * Works out which file kinds count as songs by filtering lists against each other. The host's
 * list, split at white space, gives the playable kinds; the owner's setting is cut down to those;
 * and the album folders are then searched for files of a playable kind that was not chosen.
 */
#include "song_kinds.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <sstream>

#include "jukebase.h"
#include "zerl.h"

std::vector<std::string> PlayableExtensions()
{
    const char* listed = zerl_supported_extensions();
    std::istringstream words(listed != nullptr ? listed : "");
    std::vector<std::string> kinds;
    // Repeated kinds are dropped and the first place is kept: "mp3 ogg mp3" gives mp3, ogg.
    for (std::string word; words >> word;)
        if (std::find(kinds.begin(), kinds.end(), word) == kinds.end())
            kinds.push_back(word);
    return kinds;
}

std::vector<std::string> ChosenSongExtensions(const std::vector<std::string>& Setting,
    const std::vector<std::string>& Playable, std::ostream& Errors)
{
    // "all" has this meaning only when it stands alone; beside other kinds it is looked up like
    // any of them.
    if (Setting.size() == 1 && Setting[0] == "all")
        return Playable;
    std::vector<std::string> chosen;
    for (const std::string& kind : Setting) {
        if (std::find(Playable.begin(), Playable.end(), kind) != Playable.end())
            chosen.push_back(kind);
        else
            Errors << "orvex: songs: nothing here plays ." << kind << " files (left out)\n";
    }
    return chosen;
}

std::vector<KindCount> OtherSongKinds(const std::string& MusicPath, const StringList& Albums,
    const std::vector<std::string>& Playable)
{
    std::vector<std::string> others;
    // The choice is read through SongExtensions(), so it must be set before this call.
    for (const std::string& kind : Playable)
        if (std::find(SongExtensions().begin(), SongExtensions().end(), kind)
            == SongExtensions().end())
            others.push_back(kind);
    std::map<std::string, int32_t> counts;
    std::unique_ptr<StringList> entries;
    for (const std::string& album : Albums) {
        ListDirectories(entries, MusicPath + album + "\\", -1);
        for (const std::string& name : *entries)
            if (HasExtension(name, others)) {
                // Lowered so that "a.FLAC" and "b.flac" are counted as one kind.
                std::string kind = name.substr(name.rfind('.') + 1);
                std::transform(kind.begin(), kind.end(), kind.begin(),
                    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                ++counts[kind];
            }
    }
    std::vector<KindCount> found;
    for (const auto& [kind, files] : counts)
        found.push_back({ kind, files });
    // The map yields kinds in alphabetical order and the stable sort keeps it among equals: flac
    // 3, ogg 7, wav 3 becomes ogg, flac, wav.
    std::stable_sort(found.begin(), found.end(),
        [](const KindCount& a, const KindCount& b) { return a.files > b.files; });
    return found;
}
