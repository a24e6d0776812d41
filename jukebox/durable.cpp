/*
 * Replaces a file by way of a temporary one renamed over it, and reads line records back so that
 * an unfinished tail is told apart. The order of the writer matters: the text is flushed and
 * closed before the rename makes it visible under the real name. The first failure among write,
 * flush, close and rename sets the error text, and the temporary file is then removed.
 */
#include "durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool WriteAll(int fd, const std::string& text)
{
    // One write may take only part of the text, so each round goes on after the bytes already
    // taken; an interrupted call is repeated.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Reason(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

bool WriteFileAtomically(const std::string& path, const std::string& text, std::string& error)
{
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    // A bare name such as "list.txt" has no parent part, and the folder is opened by name below.
    if (folder.empty())
        folder = ".";
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    // mkostemp fills in the six X characters in place. The file lies beside the target because a
    // rename cannot cross file systems.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Reason("cannot make a temporary file");
        return false;
    }
    bool ok = WriteAll(fd, text);
    if (!ok)
        error = Reason("cannot write");
    else if (::fsync(fd) != 0) {
        ok = false;
        error = Reason("cannot flush to disk");
    }
    // The file keeps the permissions a new file of its user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    // Closed after a failure too, so the descriptor does not leak; the earlier error text is then
    // kept.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = Reason("cannot close");
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = Reason("cannot rename");
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::vector<std::string> ReadWholeLines(const std::string& path, bool& readable, bool& torn)
{
    std::vector<std::string> lines;
    torn = false;
    std::ifstream in(path, std::ios::binary);
    readable = static_cast<bool>(in);
    if (!readable)
        return lines;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // "a\nb" gives the line "a" and sets torn; "a\n" gives "a" alone.
        if (end == std::string::npos) {
            torn = true;
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}
