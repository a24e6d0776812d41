/*
 * Judges a file name by its spelling alone, without touching the disk, and copies unmapped names
 * unchanged.
 */
#include "path.h"

#include <cctype>
#include <cstring>

#ifdef ZERL_HAVE_PATH_MAPPING
#include "win32_files.h"
#endif

namespace zerl {

std::string local_path(const char* path)
{
#ifdef ZERL_HAVE_PATH_MAPPING
    // An empty name fails isalpha first, so path[1] is not read past the terminator.
    bool windows = std::strchr(path, '\\') != nullptr
        || (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':');
    if (windows)
        return orvex_map_path(path);
#endif
    return path;
}

} // namespace zerl
