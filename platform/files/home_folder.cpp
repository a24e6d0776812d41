/*
 * Looks a folder up in the environment, then in the password database, with a fixed last resort.
 */
#include "home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvex::core {

std::string home_folder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    passwd record {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r returns 0 even without an entry for the user, so found is tested too.
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_dir)
        return found->pw_dir;
    return "/";
}

} // namespace orvex::core
