#include "file_stamp.h"

#include <sys/stat.h>

#include "win32_files.h"

bool StampOfLocal(const std::string& local_path, FileStamp& stamp)
{
    struct stat st { };
    if (local_path.empty() || stat(local_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp = { static_cast<int64_t>(st.st_size),
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
    return true;
}

bool StampOf(const std::string& path, FileStamp& stamp)
{
    return StampOfLocal(orvex_local_path(path.c_str()), stamp);
}
