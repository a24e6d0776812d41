// Letter case as the Windows file system sees it: only ASCII letters have a case here,
// every other byte (UTF-8 names included) stands for itself.
#pragma once

#include <string>
#include <string_view>

namespace orvex_files {

inline char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string upper_ascii(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = upper_ascii(c);
    return result;
}

inline bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper_ascii(a[i]) != upper_ascii(b[i]))
            return false;
    return true;
}

inline bool is_path_separator(char c)
{
    return c == '\\' || c == '/';
}

inline bool has_drive(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':' && upper_ascii(path[0]) >= 'A'
        && upper_ascii(path[0]) <= 'Z';
}

} // namespace orvex_files
