// zflac: FLAC streams through libFLAC, read through the host's stream callbacks. Exact to
// the sample: the length comes from STREAMINFO and seeks go to the sample asked for.
// Integer samples of b bits are scaled by 2^-(b-1), so -2^(b-1) gives -1.0.
#include <FLAC/stream_decoder.h>

#include "codec.h"

namespace {

// Room for this many frames at least: a stream whose STREAMINFO states less still
// plays with libFLAC's default block size.
constexpr uint32_t least_block_frames = 4608;

struct FlacState {
    codec::Timeline t;
    FLAC__StreamDecoder* decoder = nullptr;
    int32_t sample_format_code = SAMPLE_UNKNOWN;
    uint32_t max_block_frames = 0;
    bool have_info = false;
    bool failed = false; // a callback met something it cannot take

    ~FlacState()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete(decoder);
    }
    bool decode();
    bool seek_to(uint64_t frame);
    int32_t sample_format() const { return sample_format_code; }
};

using Entries = codec::Entries<FlacState>;

FlacState& of(void* client)
{
    return *static_cast<FlacState*>(client);
}

FLAC__StreamDecoderReadStatus on_read(
    const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
{
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    *bytes = of(client).t.source.read(buffer, *bytes);
    return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                       : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus on_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
{
    if (offset > INT32_MAX || !of(client).t.source.seek(int64_t(offset), SEEK_SET))
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus on_tell(
    const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
{
    *offset = FLAC__uint64(of(client).t.source.tell());
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus on_length(
    const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
{
    *length = FLAC__uint64(of(client).t.source.length());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool on_eof(const FLAC__StreamDecoder*, void* client)
{
    codec::ByteSource& source = of(client).t.source;
    return source.tell() >= source.length();
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
    const FLAC__int32* const channel_data[], void* client)
{
    FlacState& s = of(client);
    const uint32_t channels = frame->header.channels;
    const uint32_t frames = frame->header.blocksize;
    const uint32_t bits = frame->header.bits_per_sample;
    // A frame that changes the stream's layout would garble what follows.
    if (!s.have_info || channels != uint32_t(s.t.channels()) || bits == 0 || bits > 32) {
        s.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    float* out = s.t.pending.space(size_t(frames) * channels);
    if (out == nullptr) {
        s.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const float scale = 1.0f / float(uint64_t(1) << (bits - 1));
    if (channels == 2) {
        // The common case, in a loop the compiler vectorises.
        const FLAC__int32* left = channel_data[0];
        const FLAC__int32* right = channel_data[1];
        for (uint32_t i = 0; i < frames; ++i) {
            out[2 * size_t(i)] = float(left[i]) * scale;
            out[2 * size_t(i) + 1] = float(right[i]) * scale;
        }
    } else {
        for (uint32_t c = 0; c < channels; ++c) {
            const FLAC__int32* in = channel_data[c];
            for (uint32_t i = 0; i < frames; ++i)
                out[size_t(i) * channels + c] = float(in[i]) * scale;
        }
    }
    s.t.keep(frames);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
{
    FlacState& s = of(client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || s.have_info)
        return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    s.t.open_as(int32_t(info.channels), int32_t(info.sample_rate), int32_t(info.bits_per_sample),
        info.total_samples);
    s.max_block_frames = std::max(info.max_blocksize, least_block_frames);
    s.t.opened = false; // until open has checked the rest
    s.have_info = true;
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*)
{
    // Damaged frames are skipped by libFLAC; the decode goes on at the next one.
}

int32_t sample_format_of(int32_t bits)
{
    switch (bits) {
    case 8:
        return SAMPLE_S8;
    case 16:
        return SAMPLE_S16;
    case 24:
        return SAMPLE_S24;
    case 32:
        return SAMPLE_S32;
    default:
        return SAMPLE_UNKNOWN;
    }
}

// Decodes one more frame into the pending samples; false at the end or on a failure.
bool FlacState::decode()
{
    FlacState& s = *this;
    for (;;) {
        size_t before = s.t.pending.left();
        if (!FLAC__stream_decoder_process_single(s.decoder) || s.failed)
            return false;
        if (s.t.pending.left() > before || s.t.ended)
            return true;
        FLAC__StreamDecoderState now = FLAC__stream_decoder_get_state(s.decoder);
        if (now == FLAC__STREAM_DECODER_END_OF_STREAM || now == FLAC__STREAM_DECODER_ABORTED)
            return false;
    }
}

int32_t flac_open(DecoderObject* object)
{
    FlacState& s = Entries::state(object);
    if (s.decoder != nullptr)
        return 0;
    s.t.source.object = object;
    zdecoder::stream_seek(object, 0, STREAM_FROM_START);
    s.decoder = FLAC__stream_decoder_new();
    if (s.decoder == nullptr)
        return 0;
    if (FLAC__stream_decoder_init_stream(s.decoder, on_read, on_seek, on_tell, on_length, on_eof,
            on_write, on_metadata, on_error, &s)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return 0;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(s.decoder) || !s.have_info)
        return 0;
    const codec::Timeline& t = s.t;
    if (t.format.channels < 1 || t.format.channels > 8 || t.format.rate <= 0 || t.format.bits < 4
        || t.format.bits > 32
        || !s.t.pending.reserve(size_t(s.max_block_frames) * size_t(t.format.channels)))
        return 0;
    s.sample_format_code = sample_format_of(t.format.bits);
    s.t.opened = true;
    return 1;
}

// libFLAC hands the target's frame, from the target on, to on_write.
bool FlacState::seek_to(uint64_t frame)
{
    failed = false;
    if (FLAC__stream_decoder_seek_absolute(decoder, frame))
        return true;
    FLAC__stream_decoder_flush(decoder);
    t.restart_at(frame);
    return false;
}

struct FlacFormat {
    static constexpr int32_t ids[] = { FORMAT_FLAC };
    static constexpr const char* extensions[] = { "flac" };
    static constexpr char signature[4] = { 'f', 'L', 'a', 'C' };
    static DecoderObject* create() { return Entries::create(flac_open, FORMAT_FLAC); }
};

} // namespace

ZPLUGIN_DECODER(zflacdecreator, FlacFormat)
