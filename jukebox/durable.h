// Files that a crash or a power cut must not tear.
#pragma once

#include <string>
#include <vector>

// Replaces the file with `text` as a whole: written to a temporary file beside it, flushed
// to the disk, renamed over it and the folder flushed, so that after a power cut the file
// holds either the old text or the new. Makes the folder when it is missing. False, with
// `error` set, when any step fails; the old file is then untouched.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error);

// The complete lines of a file appended to record by record: a last line without its line
// break (torn by a power cut) is left out and `torn` set. Empty when the file cannot be
// read (`readable` false).
std::vector<std::string> ReadWholeLines(const std::string& path, bool& readable, bool& torn);
