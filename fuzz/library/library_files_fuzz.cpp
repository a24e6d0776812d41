// Feeds any byte string to the two parsers of files the jukebox reads at start-up, as an
// owner's orvex.conf and as the tag cache, and checks what every result must be: settings
// within their ranges, the song kinds plain lower-case words, and no more songs kept
// than the cache has lines.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "settings.h"
#include "tag_cache.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void check_settings(const std::string& text)
{
    std::ostringstream errors;
    const Settings s = ParseSettings(text, "orvex.conf", errors);
    require(s.album_digits == 2 || s.album_digits == 3);
    require(!s.songs.empty());
    for (const std::string& kind : s.songs) {
        require(!kind.empty() && kind.size() <= 8);
        require(std::all_of(kind.begin(), kind.end(),
            [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }));
    }
    require(
        s.songs.size() == 1 || std::find(s.songs.begin(), s.songs.end(), "all") == s.songs.end());
    require(s.volume >= MinVolume && s.volume <= MaxVolume);
}

void check_tag_cache(const std::string& text)
{
    // The cache read from a file in memory, as from its place on disk.
    static const int fd = memfd_create("tags.tsv", MFD_CLOEXEC);
    require(fd >= 0);
    require(ftruncate(fd, 0) == 0);
    require(pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    const TagCache cache("/proc/self/fd/" + std::to_string(fd));
    require(cache.Size() <= static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_settings(text);
    check_tag_cache(text);
    return 0;
}
