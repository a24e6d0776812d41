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
};

FileStamp StampOfEntry(const WIN32_FIND_DATAA& Entry);
// The stamp of the plain file at Path (a Windows path); false when there is none. A name
// holding "*" or "?" is taken as it stands, never as a pattern.
bool StampOf(const std::string& Path, FileStamp& Stamp);
