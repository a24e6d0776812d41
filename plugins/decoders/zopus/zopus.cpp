// zopus: Ogg Opus streams through libopusfile, read through the host's stream callbacks.
// Opus always decodes at 48 kHz (the rate reported; the host resamples). libopusfile
// takes the pre-skip off the start and the end trim off the end, and applies the header's
// output gain, so the length and seeks are exact to the sample. A chained stream plays as
// long as its links keep the first link's channel count.
#include <opus/opusfile.h>

#include "codec.h"

namespace {

constexpr int32_t opus_rate = 48000;
// 120 ms at 48 kHz, the longest an Opus packet decodes to.
constexpr int block_frames = 5760;
constexpr int most_holes = 64;
// Decoded and dropped before a seek's target, beyond libopusfile's own 80 ms: the
// decoder's state comes close to a straight decode's only after a while.
constexpr uint64_t seek_preroll_frames = opus_rate / 2;

struct OpusState {
    codec::Timeline t;
    OggOpusFile* file = nullptr;
    uint64_t drop = 0; // frames still to decode and drop before a seek's target

    ~OpusState()
    {
        if (file != nullptr)
            op_free(file);
    }
    bool decode();
    bool seek_to(uint64_t frame)
    {
        drop = std::min(frame, seek_preroll_frames);
        return op_pcm_seek(file, ogg_int64_t(frame - drop)) == 0;
    }
    int32_t sample_format() const { return SAMPLE_UNKNOWN; }
};

using Entries = codec::Entries<OpusState>;

codec::ByteSource& source_of(void* stream)
{
    return *static_cast<codec::ByteSource*>(stream);
}

int on_read(void* stream, unsigned char* buffer, int bytes)
{
    return bytes <= 0 ? 0 : int(source_of(stream).read(buffer, size_t(bytes)));
}

int on_seek(void* stream, opus_int64 offset, int whence)
{
    return source_of(stream).seek(offset, whence) ? 0 : -1;
}

opus_int64 on_tell(void* stream)
{
    return source_of(stream).tell();
}

uint64_t playable_frames(OggOpusFile* file, int channels)
{
    uint64_t frames = 0;
    for (int link = 0; link < op_link_count(file); ++link) {
        ogg_int64_t total = op_pcm_total(file, link);
        if (op_channel_count(file, link) != channels || total < 0)
            break;
        frames += uint64_t(total);
    }
    return frames;
}

bool OpusState::decode()
{
    OpusState& s = *this;
    const int channels = s.t.channels();
    for (int holes = 0; holes < most_holes; ++holes) {
        float* out = s.t.pending.space(size_t(block_frames) * size_t(channels));
        if (out == nullptr)
            return false;
        int link = 0;
        int got = op_read_float(s.file, out, block_frames * channels, &link);
        if (got == OP_HOLE)
            continue;
        if (got <= 0 || op_channel_count(s.file, link) != channels)
            return false;
        if (s.drop >= uint64_t(got)) {
            s.drop -= uint64_t(got);
            --holes;
            continue;
        }
        const size_t dropped = size_t(s.drop) * size_t(channels);
        std::memmove(
            out, out + dropped, (size_t(got) * size_t(channels) - dropped) * sizeof(float));
        s.t.keep(uint64_t(got) - s.drop);
        s.drop = 0;
        return true;
    }
    return false;
}

int32_t opus_open(DecoderObject* object)
{
    OpusState& s = Entries::state(object);
    if (s.file != nullptr)
        return 0;
    s.t.source.object = object;
    zdecoder::stream_seek(object, 0, STREAM_FROM_START);
    const OpusFileCallbacks callbacks { on_read, on_seek, on_tell, nullptr };
    int error = 0;
    s.file = op_open_callbacks(&s.t.source, &callbacks, nullptr, 0, &error);
    if (s.file == nullptr || op_seekable(s.file) == 0)
        return 0;
    int channels = op_channel_count(s.file, 0);
    uint64_t frames = playable_frames(s.file, channels);
    if (channels < 1 || frames == 0
        || !s.t.pending.reserve(size_t(block_frames) * size_t(channels)))
        return 0;
    s.t.open_as(channels, opus_rate, 32, frames);
    return 1;
}

struct OpusFormat {
    static constexpr int32_t ids[] = { FORMAT_OPUS };
    static constexpr const char* extensions[] = { "opus" };
    static constexpr char signature[4] = { 'O', 'g', 'g', 'S' };
    static DecoderObject* create() { return Entries::create(opus_open, FORMAT_OPUS); }
};

} // namespace

ZPLUGIN_DECODER(zopusdecreator, OpusFormat)
