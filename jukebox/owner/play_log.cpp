#include "play_log.h"

#include <cerrno>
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
    if (file_ != nullptr)
        std::fclose(file_);
}

void PlayLog::Open(const std::string& path)
{
    if (path.empty())
        return;
    path_ = path;
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    file_ = std::fopen(path.c_str(), "ae");
    if (file_ == nullptr)
        std::fprintf(stderr, "OrvexJukebox: play log %s cannot be opened: %s\n", path.c_str(),
            std::strerror(errno));
}

void PlayLog::Write(const PlayRecord& record)
{
    if (file_ == nullptr)
        return;
    char when[32];
    std::tm local {};
    localtime_r(&record.started, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    const int written = std::fprintf(file_, "%s\t%s\t%s\t%s\t%s\t%.0f\t%s\n", when,
        Field(record.code).c_str(), Field(record.artist).c_str(), Field(record.album).c_str(),
        Field(record.title).c_str(), record.seconds, record.ended ? "ended" : "stopped");
    const bool failed = written < 0 || std::fflush(file_) != 0;
    // Said once, not at every song of a full disk.
    if (failed && !failing_)
        std::fprintf(stderr, "OrvexJukebox: play log %s cannot be written: %s\n", path_.c_str(),
            std::strerror(errno));
    failing_ = failed;
    std::clearerr(file_);
}
