// Files served to decoder plug-ins through the host stream callbacks. Each stream's
// address is the handle stored in a DecoderObject; the callbacks accept only handles of
// live streams, so a stale or foreign handle reads nothing instead of crashing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zerl {

// A descriptor for reading `path`, or -1 with `why` saying what is wrong. Only regular
// files are opened: a FIFO or a device would block or never end.
int open_regular_file(const std::string& path, std::string& why);

class FileStream {
public:
    // Null when the file cannot be opened for reading (see open_regular_file).
    static std::unique_ptr<FileStream> open(const std::string& path, std::string& why);
    static std::unique_ptr<FileStream> open(const std::string& path)
    {
        std::string why;
        return open(path, why);
    }
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // [the one thread driving the decoder] Whole items read, as stream_read answers.
    int32_t read(void* buffer, int32_t size, int32_t count);
    // 0 on success, -1 for a target before the start or an unknown origin.
    int32_t seek(int32_t offset, int32_t origin);
    int32_t tell() const;

private:
    FileStream(std::FILE* file, int64_t size);
    std::FILE* file_;
    int64_t size_;
    int64_t position_ = 0;
    int64_t file_position_ = 0; // where the FILE stands, to skip needless fseeks
};

int32_t stream_read(void* handle, void* buffer, int32_t size, int32_t count);
int32_t stream_seek(void* handle, int32_t offset, int32_t origin);
int32_t stream_tell(void* handle);

} // namespace zerl
