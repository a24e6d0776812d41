// What tells one version of a file from the next: its size and time of last change, as
// the directory search gives them. One helper for every cache kept by file.
#pragma once

#include <cstdint>
#include <string>

#include "win32_files.h"

struct FileStamp {
    uint64_t size = 0;
    uint64_t written = 0; // 100 ns steps since 1601, as FILETIME
    bool operator==(const FileStamp&) const = default;
    auto operator<=>(const FileStamp&) const = default;
};

FileStamp StampOfEntry(const WIN32_FIND_DATAA& Entry);
// The stamp of the plain file at a local path; false when there is none. The name is
// taken as it stands: "*" and "?" are characters of it, never a pattern.
bool StampOfLocal(const std::string& LocalPath, FileStamp& Stamp);
// The same for a jukebox (Windows) path, mapped to the local file it names.
bool StampOf(const std::string& Path, FileStamp& Stamp);
