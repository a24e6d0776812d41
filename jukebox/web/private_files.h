// The owner's page's own files: the password's hash and the certificate, only the
// owner's, written whole or not at all.
#pragma once

#include <optional>
#include <string>

// Creates `folder` and the folders above it, the last one only its owner's (0700).
bool MakePrivateFolder(const std::string& folder, std::string& why);
// Writes a whole file only its owner may read (0600): a temporary file, fsync, rename,
// fsync of the folder. False with `why` when any step failed; the old file is kept.
bool WritePrivateFile(const std::string& path, const std::string& content, std::string& why);
// A small file read whole; nothing when it cannot be read or is larger than `limit`.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit = 64 * 1024);
