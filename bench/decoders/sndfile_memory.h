// libsndfile reading bytes held in memory through its virtual I/O, as the plug-ins read
// the host's stream: the peer of the decoder benchmarks.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace sndfile_memory {

struct VirtualFile {
    const std::vector<uint8_t>* bytes;
    sf_count_t position = 0;
};

inline SF_VIRTUAL_IO memory_io()
{
    SF_VIRTUAL_IO io {};
    io.get_filelen
        = [](void* user) { return sf_count_t(static_cast<VirtualFile*>(user)->bytes->size()); };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        auto* f = static_cast<VirtualFile*>(user);
        sf_count_t base = whence == SEEK_CUR ? f->position
            : whence == SEEK_END             ? sf_count_t(f->bytes->size())
                                             : 0;
        return f->position = base + offset;
    };
    io.read = [](void* buffer, sf_count_t count, void* user) {
        auto* f = static_cast<VirtualFile*>(user);
        sf_count_t left = sf_count_t(f->bytes->size()) - f->position;
        sf_count_t n = std::max<sf_count_t>(0, std::min(count, left));
        std::memcpy(buffer, f->bytes->data() + f->position, size_t(n));
        f->position += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t(0); };
    io.tell = [](void* user) { return static_cast<VirtualFile*>(user)->position; };
    return io;
}

} // namespace sndfile_memory
