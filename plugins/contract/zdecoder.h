// What every decoder plug-in shares on top of the skeleton: its reads of the host's
// stream, the author text and the answers to the information keys. Header-only; every
// plug-in compiles its own hidden copy.
#pragma once

#include <algorithm>
#include <cstdint>

#include "zskeleton.h"

namespace zdecoder {

inline const char* author()
{
    return "plugsmith";
}

inline int32_t stream_read(DecoderObject* object, void* buffer, int32_t size, int32_t count)
{
    return zplugin::host.read(object->stream, buffer, size, count);
}

inline void stream_seek(DecoderObject* object, int64_t offset, int32_t origin)
{
    // Offsets past what a 32-bit stream can address land at its far end, not wrapped.
    offset = std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX);
    zplugin::host.seek(object->stream, static_cast<int32_t>(offset), origin);
}

inline uint32_t stream_tell(DecoderObject* object)
{
    int32_t at = zplugin::host.tell(object->stream);
    return at < 0 ? 0 : static_cast<uint32_t>(at);
}

// Measures the stream and rewinds it.
inline uint32_t stream_length(DecoderObject* object)
{
    stream_seek(object, 0, STREAM_FROM_END);
    uint32_t length = stream_tell(object);
    stream_seek(object, 0, STREAM_FROM_START);
    return length;
}

// Reads exactly `size` header bytes; false when the stream cuts them short.
inline bool read_bytes(DecoderObject* object, void* buffer, int32_t size)
{
    return stream_read(object, buffer, 1, size) == size;
}

// Answers an information key: the head's values alike in every decoder, the decoder's
// sample-format code, and the play position from `position_ms` (asked only for that key).
template <class PositionMs>
int32_t answer_info(
    const PcmFormat& format, int32_t key, int32_t sample_format, PositionMs position_ms)
{
    switch (key) {
    case INFO_POSITION:
        return int32_t(position_ms());
    case INFO_SAMPLE_RATE:
        return format.rate;
    case INFO_CHANNELS:
        return format.channels;
    case INFO_SAMPLE_FORMAT:
        return sample_format;
    case INFO_DURATION:
        return format.duration_ms;
    case INFO_BIT_RATE:
        return int32_t(uint32_t(format.rate) * uint32_t(format.channels) * uint32_t(format.bits));
    default:
        return 0;
    }
}

} // namespace zdecoder
