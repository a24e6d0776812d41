/*
 * Answers Windows file searches from Linux directories. FindFirstFileA splits the path into folder
 * and pattern, reads the whole folder at once, turns each matching name into a Windows record and
 * sorts them. The following calls only step through that list, so files added later don't appear.
 * The handle is the address of the search object, valid while live_searches holds it, and
 * live_mutex guards both the set and the position in each search. FindClose ends a search and
 * frees it.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "letter_case.h"
#include "win32_files.h"

using namespace orvex_files;

namespace {

struct FindSearch {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// Handles are checked against the live searches, so a stale or foreign handle gives
// FALSE instead of touching freed memory.
std::mutex live_mutex;
std::set<FindSearch*> live_searches;

// "*" any run, "?" one character, letters without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view name)
{
    // On a mismatch the last "*" takes one character more and matching resumes after it. "*ab" on
    // "aab" first tries the "a" at 0, fails at 1, then matches from 1. Earlier stars need no
    // second try, so two remembered positions suffice.
    size_t p = 0, n = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size()
            && (pattern[p] == '?' || upper_ascii(pattern[p]) == upper_ascii(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern may only be stars, which match nothing
    // at all.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// As on Windows, a trailing ".*" also takes names without an extension, so "*.*" is "*".
bool pattern_match(std::string_view pattern, std::string_view name)
{
    if (wildcard_match(pattern, name))
        return true;
    // "song.*" takes "song" because the pattern without its last two characters matches.
    return pattern.ends_with(".*") && name.find('.') == std::string_view::npos
        && wildcard_match(pattern.substr(0, pattern.size() - 2), name);
}

FILETIME file_time(const timespec& time)
{
    // 100 ns steps since 1601-01-01.
    constexpr int64_t seconds_1601_to_1970 = 11644473600;
    // The start of 1970 gives 116444736000000000. The result is then split into a low and a high
    // half.
    const uint64_t ticks = static_cast<uint64_t>(
        (time.tv_sec + seconds_1601_to_1970) * 10000000 + time.tv_nsec / 100);
    return { static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32) };
}

// False for entries a Windows search could not deliver: broken links, devices, pipes
// and sockets (opening a pipe would block the caller), names that do not fit.
bool describe(
    const std::string& path, std::string_view name, bool dot_entry, WIN32_FIND_DATAA& data)
{
    struct stat status;
    // stat follows links, so a link is described as what it points to. The name must leave room
    // for its terminating NUL.
    if (stat(path.c_str(), &status) != 0 || name.size() >= MAX_PATH)
        return false;
    // Clearing the record also supplies the NUL after the name, which the memcpy below doesn't
    // copy.
    data = WIN32_FIND_DATAA {};
    if (S_ISDIR(status.st_mode)) {
        data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if (S_ISREG(status.st_mode)) {
        data.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        // Read-only means that nobody has write permission, not just that the caller lacks it.
        if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size);
    } else {
        return false;
    }
    if (name[0] == '.' && !dot_entry)
        data.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    // The modification time stands in for the creation time.
    data.ftCreationTime = file_time(status.st_mtim);
    data.ftLastAccessTime = file_time(status.st_atim);
    data.ftLastWriteTime = file_time(status.st_mtim);
    std::memcpy(data.cFileName, name.data(), name.size());
    return true;
}

// A drive's root has no "." and ".." entries on Windows.
bool is_drive_root(std::string_view folder_part)
{
    // "C:\" and "C:" both count as a root, since nothing but separators remains after the drive.
    // An empty folder part means the current directory and doesn't.
    if (has_drive(folder_part))
        folder_part.remove_prefix(2);
    else if (folder_part.empty())
        return false;
    return std::all_of(folder_part.begin(), folder_part.end(), is_path_separator);
}

std::string join(const std::string& folder, std::string_view name)
{
    // The folder must not be empty; FindFirstFileA makes sure of that before calling.
    return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

} // namespace

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    if (!lpFileName || !lpFindFileData)
        return INVALID_HANDLE_VALUE;
    const std::string_view path = lpFileName;
    const size_t cut = path.find_last_of("\\/");
    // The last separator decides, then a drive prefix: "C:\music\*.mp3" gives "C:\music\" and
    // "*.mp3", "C:*.mp3" gives "C:" and "*.mp3".
    const size_t pattern_start = cut != std::string_view::npos ? cut + 1 : has_drive(path) ? 2 : 0;
    const std::string folder_part(path.substr(0, pattern_start));
    const std::string_view pattern = path.substr(pattern_start);
    if (pattern.empty())
        return INVALID_HANDLE_VALUE;
    const std::string folder
        = folder_part.empty() ? std::string(".") : orvex_map_path(folder_part.c_str());
    if (folder.empty())
        return INVALID_HANDLE_VALUE;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return INVALID_HANDLE_VALUE;

    struct Listed {
        std::string sort_key;
        WIN32_FIND_DATAA data;
    };
    std::vector<Listed> listed;
    while (const dirent* item = readdir(dir)) {
        const std::string_view name = item->d_name;
        // A "\" in a Linux name could never be given back in a Windows path.
        if (name == "." || name == ".." || name.find('\\') != std::string_view::npos
            || !pattern_match(pattern, name))
            continue;
        // readdir has no fixed order, so names are sorted without regard to case; names that
        // differ only in case are then ordered by their bytes, which keeps the result repeatable.
        Listed entry { upper_ascii(name), {} };
        if (describe(join(folder, name), name, false, entry.data))
            listed.push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        return a.sort_key != b.sort_key ? a.sort_key < b.sort_key
                                        : std::strcmp(a.data.cFileName, b.data.cFileName) < 0;
    });
    std::vector<WIN32_FIND_DATAA> entries;
    entries.reserve(listed.size() + 2);
    // The dot entries were skipped above so that they can come first here, still only if the
    // pattern takes them.
    if (!is_drive_root(folder_part) && folder != "/") {
        for (std::string_view name : { ".", ".." }) {
            WIN32_FIND_DATAA data;
            if (pattern_match(pattern, name) && describe(join(folder, name), name, true, data))
                entries.push_back(data);
        }
    }
    for (const Listed& entry : listed)
        entries.push_back(entry.data);
    if (entries.empty())
        return INVALID_HANDLE_VALUE;

    // Starts at 1 because entry 0 is handed out by this call.
    auto* search = new FindSearch { std::move(entries), 1 };
    *lpFindFileData = search->entries.front();
    std::lock_guard lock(live_mutex);
    live_searches.insert(search);
    return reinterpret_cast<HANDLE>(search);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData)
{
    auto* search = reinterpret_cast<FindSearch*>(hFindFile);
    std::lock_guard lock(live_mutex);
    // The set is asked before the search is touched, so the order of these tests matters. The end
    // of the list and a bad handle both give FALSE.
    if (!lpFindFileData || !live_searches.contains(search)
        || search->next >= search->entries.size())
        return FALSE;
    *lpFindFileData = search->entries[search->next++];
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile)
{
    auto* search = reinterpret_cast<FindSearch*>(hFindFile);
    std::lock_guard lock(live_mutex);
    // A second close finds nothing to erase and frees nothing. The lock is held through the
    // delete, so no FindNextFileA can be reading the search meanwhile.
    if (!live_searches.erase(search))
        return FALSE;
    delete search;
    return TRUE;
}
