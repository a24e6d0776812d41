// zm4a's FFmpeg part: AAC and ALAC in MP4/M4A files through FFmpeg's MP4 demuxer and its
// decoders, read through the host's stream callbacks with a custom AVIOContext. Gapless: FFmpeg
// skips the encoder delay named by the edit list or the iTunSMPB tag; the length is the
// tag's sample count, else the edit list's (the stream's duration), and what the last
// frame decodes past it is dropped. Seeks go to the sample: to a packet before the
// target, decoding the frames up to it, so that AAC's overlap is whole again.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cinttypes>

#include "codec.h"
#include "operations.h"

namespace {

constexpr int io_buffer_bytes = 32768;
// Frames decoded before a seek's target: AAC needs the frame before for its overlap, and
// SBR a little more.
constexpr int64_t aac_preroll_frames = 4096;
// A decoded frame larger than this is not believed.
constexpr size_t most_frame_samples = size_t(1) << 22;

struct M4aState {
    codec::Timeline t;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVStream* stream = nullptr;
    int64_t origin_pts = AV_NOPTS_VALUE; // the time stamp of the first frame played
    uint64_t drop_before = 0; // frames before this one are decoded only to be dropped
    bool flushed = false; // the demuxer is done; the decoder gives what it holds
    bool alac = false;

    ~M4aState() { close(); }

    void close()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        stream = nullptr;
        flushed = false;
    }
    bool decode();
    bool seek_to(uint64_t frame);
    int32_t sample_format() const
    {
        if (!t.opened || !alac)
            return SAMPLE_UNKNOWN;
        return t.format.bits == 16 ? SAMPLE_S16
            : t.format.bits == 24  ? SAMPLE_S24
            : t.format.bits == 32  ? SAMPLE_S32
                                   : SAMPLE_UNKNOWN;
    }
};

using Entries = codec::Entries<M4aState>;

codec::ByteSource& source_of(void* opaque)
{
    return *static_cast<codec::ByteSource*>(opaque);
}

int on_read(void* opaque, uint8_t* buffer, int size)
{
    size_t got = size > 0 ? source_of(opaque).read(buffer, size_t(size)) : 0;
    return got == 0 ? AVERROR_EOF : int(got);
}

int64_t on_seek(void* opaque, int64_t offset, int whence)
{
    codec::ByteSource& source = source_of(opaque);
    if (whence & AVSEEK_SIZE)
        return source.length();
    if (!source.seek(offset, whence & ~AVSEEK_FORCE))
        return AVERROR(EINVAL);
    return source.tell();
}

// The iTunSMPB tag's sample count (its fourth field), 0 without one.
uint64_t tagged_frames(const AVFormatContext* format, const AVStream* stream)
{
    const AVDictionaryEntry* tag = av_dict_get(format->metadata, "iTunSMPB", nullptr, 0);
    if (tag == nullptr)
        tag = av_dict_get(stream->metadata, "iTunSMPB", nullptr, 0);
    unsigned zero = 0, delay = 0, padding = 0;
    uint64_t frames = 0;
    if (tag == nullptr
        || std::sscanf(tag->value, " %x %x %x %" SCNx64, &zero, &delay, &padding, &frames) != 4)
        return 0;
    return frames;
}

// Interleaves `frames` of the decoded frame, from `first` on, into `out` as floats.
bool convert(const AVFrame* frame, int channels, int first, int frames, float* out)
{
    auto put = [&](auto load) {
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out[size_t(i) * size_t(channels) + size_t(c)] = load(c, first + i);
    };
    const auto planar = [&](auto type, int c, int i) {
        return static_cast<const decltype(type)*>(
            static_cast<const void*>(frame->extended_data[c]))[i];
    };
    const auto packed = [&](auto type, int c, int i) {
        return static_cast<const decltype(type)*>(
            static_cast<const void*>(frame->data[0]))[size_t(i) * size_t(channels) + size_t(c)];
    };
    constexpr float s16 = 1.0f / 32768, s32 = 1.0f / 2147483648.0f;
    switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
        put([&](int c, int i) { return planar(float {}, c, i); });
        return true;
    case AV_SAMPLE_FMT_FLT:
        put([&](int c, int i) { return packed(float {}, c, i); });
        return true;
    case AV_SAMPLE_FMT_DBLP:
        put([&](int c, int i) { return float(planar(double {}, c, i)); });
        return true;
    case AV_SAMPLE_FMT_S16P:
        put([&](int c, int i) { return float(planar(int16_t {}, c, i)) * s16; });
        return true;
    case AV_SAMPLE_FMT_S16:
        put([&](int c, int i) { return float(packed(int16_t {}, c, i)) * s16; });
        return true;
    case AV_SAMPLE_FMT_S32P:
        put([&](int c, int i) { return float(planar(int32_t {}, c, i)) * s32; });
        return true;
    case AV_SAMPLE_FMT_S32:
        put([&](int c, int i) { return float(packed(int32_t {}, c, i)) * s32; });
        return true;
    default:
        return false;
    }
}

// The next decoded frame into s.frame; false at the end or on a failure.
bool next_frame(M4aState& s)
{
    for (int attempts = 0; attempts < 1 << 16; ++attempts) {
        int result = avcodec_receive_frame(s.decoder, s.frame);
        if (result == 0)
            return true;
        if (result != AVERROR(EAGAIN) || s.flushed)
            return false;
        result = av_read_frame(s.format, s.packet);
        if (result < 0) {
            s.flushed = true;
            avcodec_send_packet(s.decoder, nullptr);
            continue;
        }
        if (s.packet->stream_index == s.stream->index) {
            // A damaged packet is left out; the next one decodes on its own.
            result = avcodec_send_packet(s.decoder, s.packet);
            if (result < 0 && result != AVERROR_INVALIDDATA)
                attempts = 1 << 16;
        }
        av_packet_unref(s.packet);
    }
    return false;
}

// Where the decoded frame starts, in frames from the first one played.
uint64_t start_of_frame(const M4aState& s)
{
    int64_t pts = s.frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || s.origin_pts == AV_NOPTS_VALUE)
        return s.t.decoded;
    int64_t frames
        = av_rescale_q(pts - s.origin_pts, s.stream->time_base, AVRational { 1, s.t.format.rate });
    return frames > 0 ? uint64_t(frames) : 0;
}

// Decodes frames until one gives samples at or after drop_before; false at the end.
bool M4aState::decode()
{
    M4aState& s = *this;
    const int channels = s.t.channels();
    for (;;) {
        if (!next_frame(s))
            return false;
        const int frames = s.frame->nb_samples;
        if (s.frame->ch_layout.nb_channels != channels || s.frame->sample_rate != s.t.format.rate)
            return false;
        if (frames <= 0)
            continue;
        uint64_t start = start_of_frame(s);
        if (start + uint64_t(frames) <= s.drop_before)
            continue;
        int skip = start < s.drop_before ? int(s.drop_before - start) : 0;
        size_t samples = size_t(frames - skip) * size_t(channels);
        if (samples > most_frame_samples || !s.t.pending.reserve(samples))
            return false;
        float* out = s.t.pending.space(samples);
        if (out == nullptr || !convert(s.frame, channels, skip, frames - skip, out))
            return false;
        s.drop_before = 0;
        s.t.keep(uint64_t(frames - skip));
        return true;
    }
}

bool open_file(DecoderObject* object, M4aState& s)
{
    s.t.source.object = object;
    zdecoder::stream_seek(object, 0, STREAM_FROM_START);
    auto* buffer = static_cast<uint8_t*>(av_malloc(io_buffer_bytes));
    if (buffer == nullptr)
        return false;
    s.io = avio_alloc_context(buffer, io_buffer_bytes, 0, &s.t.source, on_read, nullptr, on_seek);
    if (s.io == nullptr) {
        av_free(buffer);
        return false;
    }
    s.format = avformat_alloc_context();
    if (s.format == nullptr)
        return false;
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Only the MP4 demuxer: nothing else is probed for.
    if (avformat_open_input(&s.format, nullptr, av_find_input_format("mov"), nullptr) < 0)
        return false; // avformat_open_input has freed the context
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr
        || (codec->id != AV_CODEC_ID_AAC && codec->id != AV_CODEC_ID_ALAC))
        return false;
    s.stream = s.format->streams[index];
    s.decoder = avcodec_alloc_context3(codec);
    if (s.decoder == nullptr || avcodec_parameters_to_context(s.decoder, s.stream->codecpar) < 0)
        return false;
    s.decoder->pkt_timebase = s.stream->time_base;
    s.decoder->thread_count = 1;
    if (avcodec_open2(s.decoder, codec, nullptr) < 0)
        return false;
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    return s.packet != nullptr && s.frame != nullptr;
}

int32_t m4a_open(DecoderObject* object)
{
    M4aState& s = Entries::state(object);
    if (s.io != nullptr || !open_file(object, s))
        return 0;
    // The first frame says what the decoder makes (SBR doubles the rate) and where the
    // sound starts once the delay is skipped.
    if (!next_frame(s))
        return 0;
    const int channels = s.frame->ch_layout.nb_channels;
    const int rate = s.frame->sample_rate;
    if (channels < 1 || rate <= 0 || s.stream->time_base.num <= 0 || s.stream->time_base.den <= 0)
        return 0;
    s.origin_pts = s.frame->best_effort_timestamp;
    uint64_t frames = tagged_frames(s.format, s.stream);
    if (frames == 0 && s.stream->duration > 0)
        frames = uint64_t(
            av_rescale_q(s.stream->duration, s.stream->time_base, AVRational { 1, rate }));
    s.alac = s.decoder->codec_id == AV_CODEC_ID_ALAC;
    s.t.open_as(channels, rate, s.alac ? std::max(s.decoder->bits_per_raw_sample, 16) : 32, frames);
    // The first frame goes out as the first samples.
    const int got = s.frame->nb_samples;
    size_t samples = size_t(std::max(got, 0)) * size_t(channels);
    if (samples > most_frame_samples || !s.t.pending.reserve(std::max<size_t>(samples, 1)))
        return 0;
    float* out = s.t.pending.space(samples);
    if (out == nullptr || !convert(s.frame, channels, 0, got, out))
        return 0;
    s.t.keep(uint64_t(got));
    return 1;
}

bool M4aState::seek_to(uint64_t frame)
{
    drop_before = frame;
    int64_t from = int64_t(frame) - (alac ? 0 : aac_preroll_frames);
    if (from <= 0 || format == nullptr) {
        // The packets of the encoder's delay, which give the first frames their overlap,
        // are flagged to be dropped, and FFmpeg's seek passes over them: near the start
        // the file is opened again instead, which also starts the decoder's noise
        // generator over as a straight decode has it.
        close();
        return open_file(t.source.object, *this);
    }
    int64_t ts
        = origin_pts + av_rescale_q(from, AVRational { 1, t.format.rate }, stream->time_base);
    if (av_seek_frame(format, stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(decoder);
    flushed = false;
    return true;
}

// The object's state is made at its open, here: the plug-in's record comes with none.
int32_t ZPLUGIN_CALL open_object(DecoderObject* object)
{
    object->state = new (std::nothrow) M4aState {};
    return object->state != nullptr ? m4a_open(object) : 0;
}

void ZPLUGIN_CALL release_state(DecoderObject* object)
{
    delete zplugin::state_of<M4aState>(object);
    object->state = nullptr;
}

constexpr zm4a::Operations operations
    = { open_object, Entries::seek, Entries::read, Entries::get_info, release_state };

} // namespace

ZPLUGIN_EXPORT const zm4a::Operations* ZPLUGIN_CALL zm4a_operations(const zplugin::HostStream* host)
{
    av_log_set_level(AV_LOG_QUIET);
    zplugin::host = *host;
    return &operations;
}
