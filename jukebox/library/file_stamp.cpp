/*
 * Builds a file's stamp from a directory search entry, so that a folder listing and a lookup of
 * one path give stamps that can be compared.
 */
#include "file_stamp.h"

#include <algorithm>
#include <cctype>
#include <cstring>

FileStamp StampOfEntry(const WIN32_FIND_DATAA& Entry)
{
    // Each high half is widened before its shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return { (uint64_t(Entry.nFileSizeHigh) << 32) | Entry.nFileSizeLow,
        (uint64_t(Entry.ftLastWriteTime.dwHighDateTime) << 32)
            | Entry.ftLastWriteTime.dwLowDateTime };
}

namespace {

bool SameName(const char* a, const std::string& b)
{
    // Both ends are given, so names of different length are unequal and a prefix does not match.
    return std::equal(b.begin(), b.end(), a, a + std::strlen(a), [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x))
            == std::toupper(static_cast<unsigned char>(y));
    });
}

} // namespace

bool StampOf(const std::string& Path, FileStamp& Stamp)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(Path.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    // A name holding wildcards matches others too: take the entry of that very name.
    const std::string name = Path.substr(Path.find_last_of("\\/") + 1);
    bool found = false;
    do
        found = SameName(entry.cFileName, name)
            && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (!found && FindNextFileA(search, &entry));
    FindClose(search);
    if (found)
        Stamp = StampOfEntry(entry);
    return found;
}
