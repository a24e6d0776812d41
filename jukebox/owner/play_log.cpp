#include "play_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// Tabs and line breaks inside a name would break the columns.
std::string Field(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return out;
}

} // namespace

PlayLog::~PlayLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void PlayLog::Open(const std::string& path)
{
    if (path.empty())
        return;
    path_ = path;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        std::fprintf(stderr, "OrvexJukebox: play log %s cannot be opened: %s\n", path.c_str(),
            std::strerror(errno));
        return;
    }
    // A last line cut short by a power cut: the next record starts on a line of its own.
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char last = '\n';
    if (reader >= 0) {
        const off_t size = ::lseek(reader, 0, SEEK_END);
        if (size > 0 && ::pread(reader, &last, 1, size - 1) == 1 && last != '\n')
            at_line_start_ = false;
        ::close(reader);
    }
}

std::string PlayLog::Line(const PlayRecord& record)
{
    char when[32];
    std::tm local {};
    localtime_r(&record.started, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f", record.seconds);
    return std::string(when) + "\t" + Field(record.code) + "\t" + Field(record.artist) + "\t"
        + Field(record.album) + "\t" + Field(record.title) + "\t" + seconds + "\t"
        + (record.ended ? "ended" : "stopped") + (record.kind.empty() ? "" : "\t" + record.kind);
}

void PlayLog::Write(const PlayRecord& record)
{
    if (fd_ < 0)
        return;
    std::string line = (at_line_start_ ? "" : "\n") + Line(record) + "\n";
    // One write of the whole record, then to the disk: ext4 alone would keep it in memory
    // for seconds.
    bool failed = false;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!failed)
        at_line_start_ = true;
    else if (done > 0)
        at_line_start_ = false;
    failed = failed || ::fdatasync(fd_) != 0;
    // Said once, not at every song of a full disk.
    if (failed && !failing_)
        std::fprintf(stderr, "OrvexJukebox: play log %s cannot be written: %s\n", path_.c_str(),
            std::strerror(errno));
    failing_ = failed;
}
