// The play log: one tab-separated line per song played, appended whole and flushed to
// the disk when the song ends, for the owner's statistics and licensing reports. A power
// cut loses at most the line being written.
#pragma once

#include <ctime>
#include <string>

struct PlayRecord {
    std::time_t started;
    std::string code; // the selection code, "0512"
    std::string artist, album, title;
    double seconds; // seconds played
    bool ended; // played to its end, else stopped
    std::string kind; // "paid", "free" or "background"; none in lines of older logs
};

class PlayLog {
public:
    PlayLog() = default;
    PlayLog(const PlayLog&) = delete;
    PlayLog& operator=(const PlayLog&) = delete;
    ~PlayLog();

    // An empty path keeps the log off. Says on stderr once when the file cannot be opened.
    void Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // date time, code, artist, album, title, seconds, "ended" or "stopped", kind.
    void Write(const PlayRecord& record);
    // One record as the log holds it, without its line break.
    static std::string Line(const PlayRecord& record);

private:
    int fd_ = -1;
    std::string path_;
    bool failing_ = false;
    bool at_line_start_ = true;
};
