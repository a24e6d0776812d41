#include "stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "zplugin.h"

namespace zerl {
namespace {

    // The live streams. Streams are made and freed on source threads (and by a create
    // that tries the decoders) while other decoders read theirs on their own source
    // threads.
    struct Registry {
        std::mutex lock;
        std::unordered_set<FileStream*> streams;
    };

    // Never destroyed, as the host: the thread of a hung decoder call, left behind, frees
    // its stream whenever the call returns, while the process exits too.
    Registry& registry()
    {
        static Registry* instance = new Registry;
        return *instance;
    }

    FileStream* live(void* handle)
    {
        if (handle == nullptr)
            return nullptr;
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        auto* stream = static_cast<FileStream*>(handle);
        return r.streams.count(stream) != 0 ? stream : nullptr;
    }

} // namespace

int open_regular_file(const std::string& path, std::string& why)
{
    // Non-blocking, so that opening a FIFO returns at once and can be refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat info { };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::unique_ptr<FileStream> FileStream::open(const std::string& path, std::string& why)
{
    int fd = open_regular_file(path, why);
    if (fd < 0)
        return nullptr;
    struct stat info { };
    std::FILE* file = fstat(fd, &info) == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FileStream> stream(new FileStream(file, info.st_size));
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.streams.insert(stream.get());
    return stream;
}

FileStream::FileStream(std::FILE* file, int64_t size)
    : file_(file)
    , size_(size)
{
}

FileStream::~FileStream()
{
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.streams.erase(this);
    }
    std::fclose(file_);
}

int32_t FileStream::read(void* buffer, int32_t size, int32_t count)
{
    if (buffer == nullptr || size <= 0 || count <= 0 || position_ >= size_)
        return 0;
    // Only whole items are taken, so the stream never stops inside an item.
    int64_t items = std::min<int64_t>(count, (size_ - position_) / size);
    if (items == 0)
        return 0;
    if (file_position_ != position_) {
        if (fseeko(file_, position_, SEEK_SET) != 0)
            return 0;
        file_position_ = position_;
    }
    size_t bytes = size_t(items) * size_t(size);
    size_t got = std::fread(buffer, 1, bytes, file_);
    file_position_ += int64_t(got);
    items = int64_t(got) / size;
    position_ += items * size;
    return static_cast<int32_t>(items);
}

int32_t FileStream::seek(int32_t offset, int32_t origin)
{
    int64_t base;
    switch (origin) {
    case STREAM_FROM_START:
        base = 0;
        break;
    case STREAM_FROM_CURRENT:
        base = position_;
        break;
    case STREAM_FROM_END:
        base = size_;
        break;
    default:
        return -1;
    }
    int64_t target = base + offset;
    if (target < 0)
        return -1;
    position_ = target;
    return 0;
}

int32_t FileStream::tell() const
{
    return static_cast<int32_t>(std::min<int64_t>(position_, INT32_MAX));
}

int32_t stream_read(void* handle, void* buffer, int32_t size, int32_t count)
{
    FileStream* stream = live(handle);
    return stream != nullptr ? stream->read(buffer, size, count) : 0;
}

int32_t stream_seek(void* handle, int32_t offset, int32_t origin)
{
    FileStream* stream = live(handle);
    return stream != nullptr ? stream->seek(offset, origin) : -1;
}

int32_t stream_tell(void* handle)
{
    FileStream* stream = live(handle);
    return stream != nullptr ? stream->tell() : -1;
}

} // namespace zerl
