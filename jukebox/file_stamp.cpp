/*
 * Builds the same size and time stamp from a directory search entry or from stat, so that stamps
 * from either source can be compared.
 */
#include "file_stamp.h"

#include <sys/stat.h>

FileStamp StampOfEntry(const WIN32_FIND_DATAA& Entry)
{
    return { (uint64_t(Entry.nFileSizeHigh) << 32) | Entry.nFileSizeLow,
        (uint64_t(Entry.ftLastWriteTime.dwHighDateTime) << 32)
            | Entry.ftLastWriteTime.dwLowDateTime };
}

bool StampOfLocal(const std::string& LocalPath, FileStamp& Stamp)
{
    struct stat st { };
    if (LocalPath.empty() || stat(LocalPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // As the directory search gives it.
    constexpr int64_t seconds_1601_to_1970 = 11644473600;
    // Seconds become 100 ns steps and nanoseconds are divided down to them: 1 s and 250 ns after
    // 1970 gives 116444736010000002.
    Stamp = { static_cast<uint64_t>(st.st_size),
        static_cast<uint64_t>(
            (st.st_mtim.tv_sec + seconds_1601_to_1970) * 10000000 + st.st_mtim.tv_nsec / 100) };
    return true;
}

bool StampOf(const std::string& Path, FileStamp& Stamp)
{
    return StampOfLocal(orvex_local_path(Path.c_str()), Stamp);
}
