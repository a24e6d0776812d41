// A test decoder for a trivial raw format: the 4-byte magic, the rate and the channel
// count as little-endian int32, then float32 samples. Built twice with different magics
// to show how the host picks among decoders.
#include <cstring>

#include "zskeleton.h"

namespace {

struct RawState {
    PcmFormat format;
};

int32_t raw_open(DecoderObject* object)
{
    auto* state = zplugin::state_of<RawState>(object);
    char header[12];
    zplugin::host.seek(object->stream, 0, STREAM_FROM_START);
    if (zplugin::host.read(object->stream, header, 1, 12) != 12
        || std::memcmp(header, ZRAW_MAGIC, 4) != 0)
        return 0;
    std::memcpy(&state->format.rate, header + 4, 4);
    std::memcpy(&state->format.channels, header + 8, 4);
    state->format.bits = 32;
    return state->format.channels > 0 && state->format.rate > 0 ? 1 : 0;
}

int32_t raw_read(DecoderObject* object, float* out, int32_t count)
{
    return zplugin::host.read(object->stream, out, 4, count);
}

int32_t raw_seek(DecoderObject*, uint32_t)
{
    return 1;
}

int32_t raw_info(DecoderObject* object, int32_t key)
{
    const PcmFormat& f = zplugin::state_of<RawState>(object)->format;
    switch (key) {
    case INFO_SAMPLE_RATE:
        return f.rate;
    case INFO_CHANNELS:
        return f.channels;
    default:
        return 0;
    }
}

struct RawFormat {
    static constexpr int32_t ids[] = { 90 };
    static constexpr const char* extensions[] = { "zraw" };
    static constexpr char signature[4]
        = { ZRAW_MAGIC[0], ZRAW_MAGIC[1], ZRAW_MAGIC[2], ZRAW_MAGIC[3] };
    static DecoderObject* create()
    {
        return zplugin::new_decoder<RawState>({ nullptr, raw_open, raw_seek, raw_read,
            zplugin::delete_decoder<RawState>, raw_info, 90, 0 });
    }
};

class zrawdecreator final : public zplugin::DecoderCreator<RawFormat> { };

} // namespace

ZPLUGIN_DECODER_ENTRY(zrawdecreator)
