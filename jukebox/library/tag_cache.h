// Tags read once and kept in a file by path, size and time, so that a start-up over a
// large library reads the songs' tags again only where a file changed.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

#include "file_stamp.h"
#include "tags.h"

// $XDG_CACHE_HOME/orvex/tags.tsv, else ~/.cache/orvex/tags.tsv; empty without either.
std::string TagCachePath();

class TagCache {
public:
    // Reads the cache file at Path (empty: none kept); a file that is missing or damaged
    // gives what can be read of it, a torn line being skipped.
    explicit TagCache(std::string Path);

    // The tags of the song at WindowsPath with that stamp: kept ones when the file has
    // not changed, else read from the file. [any thread]
    SongTags TagsOf(const std::string& WindowsPath, const FileStamp& Stamp);

    // Writes the tags of the songs asked for since the cache was read, whole, to a
    // temporary file renamed over the cache; nothing when nothing changed. False when it
    // could not be written.
    bool Save();

    size_t Size() const;

private:
    struct Kept {
        FileStamp stamp;
        SongTags tags;
        bool asked = false;
    };
    void Load();

    std::string path_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Kept> kept_;
    bool changed_ = false;
};
