// A file as it is now, by size and time of last change: what the caches key on.
#pragma once

#include <cstdint>
#include <string>

struct FileStamp {
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
    auto operator<=>(const FileStamp&) const = default;
};

// The stamp of a regular file at a local path; false when there is none. The name is
// taken as it stands: "*" and "?" are characters of it, not wildcards.
bool StampOfLocal(const std::string& local_path, FileStamp& stamp);
// The same for a jukebox (Windows) path, mapped to the local file it names.
bool StampOf(const std::string& path, FileStamp& stamp);
