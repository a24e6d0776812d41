// Parts of the program that carry large libraries, kept in modules beside the program
// and loaded when first needed.
#pragma once

#include <string>

// The address of `entry` in the module `file` in the program's own folder (never one from
// the current folder), loaded now and kept loaded; null, with `why`, when it cannot be.
void* LoadModuleEntry(const char* file, const char* entry, std::string& why);
