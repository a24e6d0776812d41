// Text bytes as UTF-8: valid UTF-8 stays as it is, anything else is read as Windows-1252.
#pragma once

#include <string>

namespace orvex::core {

std::string text_as_utf8(const char* bytes, int count);

} // namespace orvex::core
