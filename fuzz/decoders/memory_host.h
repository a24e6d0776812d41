// A host for decoder plug-ins in fuzzers and benchmarks: streams served from a byte
// span with nothing recorded, and the zerl_address_get the plug-ins bind to.
// Include in exactly one source file of a program (it defines the lookup).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zplugin.h"

namespace memory_host {

struct SpanStream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t position = 0;
};

int32_t stream_read(void* handle, void* buffer, int32_t size, int32_t count)
{
    auto* s = static_cast<SpanStream*>(handle);
    if (size <= 0 || count <= 0 || s->position < 0 || s->position >= int64_t(s->size))
        return 0;
    int64_t items = std::min<int64_t>(count, (int64_t(s->size) - s->position) / size);
    std::memcpy(buffer, s->data + s->position, size_t(items) * size_t(size));
    s->position += items * size;
    return int32_t(items);
}

int32_t stream_seek(void* handle, int32_t offset, int32_t origin)
{
    auto* s = static_cast<SpanStream*>(handle);
    int64_t base = origin == STREAM_FROM_CURRENT ? s->position
        : origin == STREAM_FROM_END              ? int64_t(s->size)
                                                 : 0;
    if (base + offset < 0)
        return -1;
    s->position = base + offset;
    return 0;
}

int32_t stream_tell(void* handle)
{
    return int32_t(static_cast<SpanStream*>(handle)->position);
}

} // namespace memory_host

extern "C" __attribute__((visibility("default"))) void* zerl_address_get(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (std::strcmp(name, "stream_read") == 0)
        return reinterpret_cast<void*>(&memory_host::stream_read);
    if (std::strcmp(name, "stream_seek") == 0)
        return reinterpret_cast<void*>(&memory_host::stream_seek);
    if (std::strcmp(name, "stream_tell") == 0)
        return reinterpret_cast<void*>(&memory_host::stream_tell);
    return nullptr;
}
