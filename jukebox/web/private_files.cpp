/*
 * Creates private folders and replaces or reads small files in them. A write goes to a temporary
 * neighbour that is renamed over the target once complete, so a reader finds either the old
 * content or the new.
 */
#include "private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "key" lies in ".", "/key" in "/", and "/a/key" in "/a".
    const std::string folder = slash == std::string::npos ? "."
        : slash == 0                                      ? "/"
                                                          : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

} // namespace

bool MakePrivateFolder(const std::string& folder, std::string& why)
{
    // For "/a/b" this makes "/a" at 2 and "/a/b" at 4; starting at 1 passes over the leading
    // slash. A folder that already exists keeps its mode.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        const bool last = at == folder.size();
        if (mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) {
            why = part + ": " + std::strerror(errno);
            return false;
        }
    }
    // mkdir reports EEXIST for a plain file as well, so the result is looked at again.
    struct stat st { };
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = folder + ": not a folder";
        return false;
    }
    return true;
}

bool WritePrivateFile(const std::string& path, const std::string& content, std::string& why)
{
    const std::string temporary = path + ".new";
    // A leftover of an interrupted write would make O_EXCL fail below.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    const bool whole = written == content.size() && fsync(fd) == 0;
    // Kept because close may change errno before the message is made.
    const int error = errno;
    close(fd);
    // The rename comes after fsync, so the name does not move to content that has not reached the
    // disk.
    if (!whole || rename(temporary.c_str(), path.c_str()) != 0) {
        why = path + ": " + std::strerror(whole ? errno : error);
        unlink(temporary.c_str());
        return false;
    }
    SyncFolderOf(path);
    return true;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit)
{
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang before fstat could
    // refuse it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    std::string text;
    bool good
        = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit;
    char buffer[4096];
    ssize_t n = 0;
    while (good && (n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, as the file may have grown since fstat.
        good = text.size() <= limit;
    }
    close(fd);
    if (!good || n < 0)
        return std::nullopt;
    return text;
}
