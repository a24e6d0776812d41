#pragma once

#include <string>

namespace zerl {

// A file name as the local file system knows it: Windows paths (a "\" or a drive
// letter) go through the platform layer's mapping when it is built in.
std::string local_path(const char* path);

} // namespace zerl
