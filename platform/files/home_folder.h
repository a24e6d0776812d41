// The user's home folder: $HOME, else the account's, else "/".
#pragma once

#include <string>

namespace orvex::core {

std::string home_folder();

} // namespace orvex::core
