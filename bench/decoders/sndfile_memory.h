// A whole file held in memory decoded the two ways the decoder benchmarks compare: by a
// plug-in reading the host's stream, and by libsndfile through its virtual I/O.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "zplugin.h"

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

// The creator of a plug-in of addons/, loaded once.
inline zdecreator* creator_of(const std::string& plugin)
{
    static std::map<std::string, std::unique_ptr<testhost::LoadedPlugin>> loaded;
    auto& library = loaded[plugin];
    if (!library)
        library = std::make_unique<testhost::LoadedPlugin>(plugin);
    return static_cast<zdecreator*>(library->entry()->creator);
}

// The samples the plug-in's decoder gives for the whole file, read into `out` block by
// block; -1 when it does not open it.
inline int64_t plugin_decode(const std::string& plugin, int32_t format_id,
    const std::vector<uint8_t>& file, std::vector<float>& out)
{
    testhost::MemoryStream stream(file.data(), file.size());
    DecoderObject* object = creator_of(plugin)->create_by_id(format_id, 0);
    object->stream = &stream;
    int64_t samples = -1;
    if (object->open(object) == 1) {
        samples = 0;
        int32_t n;
        while ((n = object->read(object, out.data(), int32_t(out.size()))) > 0)
            samples += n;
    }
    object->destroy(object);
    return samples;
}

// The same through libsndfile, `out` holding whole frames; -1 when it does not open it.
inline int64_t sndfile_decode(const std::vector<uint8_t>& file, std::vector<float>& out)
{
    static SF_VIRTUAL_IO io = memory_io();
    VirtualFile source { &file };
    SF_INFO info {};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &source);
    if (sf == nullptr)
        return -1;
    const sf_count_t frames = sf_count_t(out.size()) / std::max(info.channels, 1);
    int64_t samples = 0;
    sf_count_t n;
    while ((n = sf_readf_float(sf, out.data(), frames)) > 0)
        samples += int64_t(n) * info.channels;
    sf_close(sf);
    return samples;
}

} // namespace sndfile_memory
