#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "home_folder.h"
#include "letter_case.h"
#include "win32_files.h"

using namespace orvex_files;

namespace {

// Empty when the drive is not mapped.
std::string drive_folder(char letter)
{
    const std::string variable = std::string("ORVEX_DRIVE_") + upper_ascii(letter);
    const char* folder = std::getenv(variable.c_str());
    if (folder && *folder)
        return folder;
    return upper_ascii(letter) == 'C' ? orvex::core::home_folder() : std::string();
}

std::string joined(const std::string& folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    if (folder.back() == '/')
        return folder + std::string(name);
    return folder + "/" + std::string(name);
}

// The name under which folder holds name, letter case aside; an exact match wins, and
// of several others the smallest, so that the choice does not depend on readdir order.
std::optional<std::string> entry_on_disk(const std::string& folder, std::string_view name)
{
    struct stat status;
    if (lstat(joined(folder, name).c_str(), &status) == 0)
        return std::string(name);
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(dir)) {
        std::string_view candidate = entry->d_name;
        if (equal_ignoring_case(candidate, name) && (!best || candidate < *best))
            best = std::string(candidate);
    }
    closedir(dir);
    return best;
}

} // namespace

std::string orvex_map_path(const char* windows_path)
{
    if (!windows_path)
        return {};
    std::string_view rest = windows_path;
    std::string result;
    if (has_drive(rest)) {
        result = drive_folder(rest[0]);
        if (result.empty())
            return {};
        rest.remove_prefix(2);
    } else if (!rest.empty() && rest[0] == '/') {
        // Already a Linux path, as fontconfig and other libraries hand them out.
        result = "/";
    } else if (!rest.empty() && rest[0] == '\\') {
        result = drive_folder('C');
    }

    bool on_disk = true; // every component so far exists, so the next may be looked up
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = start;
        while (end < rest.size() && !is_path_separator(rest[end]))
            ++end;
        std::string_view component = rest.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        std::string name(component);
        if (on_disk && component != "." && component != "..") {
            std::optional<std::string> found = entry_on_disk(result, component);
            if (found)
                name = *found;
            else
                on_disk = false;
        }
        result = joined(result, name);
    }
    if (!rest.empty() && is_path_separator(rest.back()) && !result.empty() && result.back() != '/')
        result += '/';
    return result;
}

std::string orvex_local_path(const char* path)
{
    if (!path)
        return {};
    std::string_view p = path;
    if (p.find('\\') != std::string_view::npos || has_drive(p))
        return orvex_map_path(path);
    return std::string(p);
}
