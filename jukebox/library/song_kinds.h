// Which files are songs: the kinds the host and its plug-ins play, the owner's choice
// among them, and the kinds a library holds that the choice leaves out.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "string_list.h"

// Every kind of file the host and the plug-ins it loaded play, as lower-case extensions
// without the dot. [after zerl_init]
std::vector<std::string> PlayableExtensions();

// The owner's `songs` against what plays: "all" is every playable kind; a kind nothing
// plays is said on `errors` and left out.
std::vector<std::string> ChosenSongExtensions(const std::vector<std::string>& Setting,
    const std::vector<std::string>& Playable, std::ostream& Errors);

struct KindCount {
    std::string extension;
    int32_t files;
};
// The files in the album folders (MusicPath and each entry of Albums) that are of a
// playable kind but no song by the owner's choice, by kind, most first.
std::vector<KindCount> OtherSongKinds(const std::string& MusicPath, const StringList& Albums,
    const std::vector<std::string>& Playable);
