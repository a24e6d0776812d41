#include "random_picks.h"

#include <algorithm>
#include <deque>
#include <random>

#include "OrvexJukebox.h"
#include "code_width.h"
#include "codes.h"
#include "music_library.h"
#include "settings.h"

extern Settings Owner;

namespace {

// Seeded once a run, so that every start picks other songs.
std::mt19937 Random { std::random_device {}() };
// The songs played or queued lately, each once, newest last.
std::deque<std::string> Recent;

// A uniform pick from 1 to n, n at least 1.
int32_t Pick(int32_t n)
{
    return std::uniform_int_distribution<int32_t>(1, n)(Random);
}

// One uniform pick from albums 1 to 99 that have songs, tracks 1 to 99; empty when no
// such album exists.
std::string RandomPick()
{
    std::vector<int32_t> albums;
    for (int32_t a = 1; a <= DList->Count() && a <= MaxAlbumCode(); ++a)
        if (TracksOf(a) > 0)
            albums.push_back(a);
    if (albums.empty())
        return {};
    int32_t a = albums[Pick(static_cast<int32_t>(albums.size())) - 1];
    int32_t t = Pick(std::min(TracksOf(a), MaxCode));
    return CodeOf(a, t);
}

} // namespace

std::vector<std::string> RandomEntries(bool distinct, const std::vector<std::string>& avoid)
{
    // The songs the folders hold now: removed ones gave entries that could not be played.
    ScanLibraryNow();
    std::vector<std::string> entries, taken = avoid;
    for (int i = 0; i < 100; ++i) {
        std::string code = RandomCode(distinct ? taken : std::vector<std::string> {});
        if (code.empty())
            break;
        if (distinct && std::find(taken.begin(), taken.end(), code) != taken.end())
            continue; // the library has too few songs left
        entries.push_back(code);
        taken.push_back(code);
    }
    return entries;
}

std::string RandomCode(const std::vector<std::string>& avoid)
{
    // A pick among the recent songs is drawn again; when the library is too small for
    // that the last draw stands.
    std::string code;
    for (int tries = 0; tries < 100; ++tries) {
        code = RandomPick();
        if (code.empty()
            || (!PlayedLately(code) && std::find(avoid.begin(), avoid.end(), code) == avoid.end()))
            break;
    }
    Remember(code);
    return code;
}

void Remember(const std::string& code)
{
    if (Owner.random_no_repeat <= 0 || code.empty())
        return;
    std::erase(Recent, code);
    Recent.push_back(code);
    while (Recent.size() > static_cast<size_t>(Owner.random_no_repeat))
        Recent.pop_front();
}

bool PlayedLately(const std::string& code)
{
    return std::find(Recent.begin(), Recent.end(), code) != Recent.end();
}

void ForgetRecent()
{
    Recent.clear();
}
