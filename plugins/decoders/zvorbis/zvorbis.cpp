// zvorbis: Ogg Vorbis streams through libvorbisfile, read through the host's stream
// callbacks. The length and seeks are exact to the sample, as the granule positions
// give them. A chained stream plays as long as its links keep the first link's channels
// and rate.
#include <vorbis/vorbisfile.h>

#include "codec.h"

namespace {

constexpr int block_frames = 4096;
// Holes (pages lost from the middle) in a row before a stream counts as unreadable.
constexpr int most_holes = 64;

struct VorbisState {
    codec::Timeline t;
    OggVorbis_File file {};
    bool have_file = false;

    ~VorbisState()
    {
        if (have_file)
            ov_clear(&file);
    }
    bool decode();
    bool seek_to(uint64_t frame) { return ov_pcm_seek(&file, ogg_int64_t(frame)) == 0; }
    int32_t sample_format() const { return SAMPLE_UNKNOWN; }
};

using Entries = codec::Entries<VorbisState>;

codec::ByteSource& source_of(void* datasource)
{
    return *static_cast<codec::ByteSource*>(datasource);
}

size_t on_read(void* buffer, size_t size, size_t count, void* datasource)
{
    if (size == 0)
        return 0;
    return source_of(datasource).read(buffer, size * std::min(count, SIZE_MAX / size)) / size;
}

int on_seek(void* datasource, ogg_int64_t offset, int whence)
{
    return source_of(datasource).seek(offset, whence) ? 0 : -1;
}

long on_tell(void* datasource)
{
    return long(source_of(datasource).tell());
}

// The frames of the leading links that share the first link's channels and rate.
uint64_t playable_frames(OggVorbis_File& file, const vorbis_info& first)
{
    uint64_t frames = 0;
    for (long link = 0; link < ov_streams(&file); ++link) {
        const vorbis_info* info = ov_info(&file, int(link));
        if (info == nullptr || info->channels != first.channels || info->rate != first.rate)
            break;
        ogg_int64_t total = ov_pcm_total(&file, int(link));
        if (total < 0)
            break;
        frames += uint64_t(total);
    }
    return frames;
}

bool VorbisState::decode()
{
    VorbisState& s = *this;
    const int channels = s.t.channels();
    for (int holes = 0; holes < most_holes; ++holes) {
        float** planes = nullptr;
        int link = 0;
        long got = ov_read_float(&s.file, &planes, block_frames, &link);
        if (got == OV_HOLE)
            continue;
        if (got <= 0)
            return false;
        const vorbis_info* info = ov_info(&s.file, link);
        if (info == nullptr || info->channels != channels || info->rate != s.t.format.rate)
            return false;
        float* out = s.t.pending.space(size_t(got) * size_t(channels));
        if (out == nullptr)
            return false;
        if (channels == 2) {
            // The common case, in a loop the compiler vectorises.
            const float* left = planes[0];
            const float* right = planes[1];
            for (long i = 0; i < got; ++i) {
                out[2 * i] = left[i];
                out[2 * i + 1] = right[i];
            }
        } else {
            for (int c = 0; c < channels; ++c)
                for (long i = 0; i < got; ++i)
                    out[size_t(i) * size_t(channels) + size_t(c)] = planes[c][i];
        }
        s.t.keep(uint64_t(got));
        return true;
    }
    return false;
}

int32_t vorbis_open(DecoderObject* object)
{
    VorbisState& s = Entries::state(object);
    if (s.have_file)
        return 0;
    s.t.source.object = object;
    zdecoder::stream_seek(object, 0, STREAM_FROM_START);
    const ov_callbacks callbacks { on_read, on_seek, nullptr, on_tell };
    if (ov_open_callbacks(&s.t.source, &s.file, nullptr, 0, callbacks) != 0)
        return 0;
    s.have_file = true;
    const vorbis_info* info = ov_info(&s.file, 0);
    if (info == nullptr || info->channels < 1 || info->rate <= 0 || info->rate > INT32_MAX
        || ov_seekable(&s.file) == 0)
        return 0;
    uint64_t frames = playable_frames(s.file, *info);
    if (frames == 0 || !s.t.pending.reserve(size_t(block_frames) * size_t(info->channels)))
        return 0;
    s.t.open_as(info->channels, int32_t(info->rate), 32, frames);
    return 1;
}

struct VorbisFormat {
    static constexpr int32_t ids[] = { FORMAT_VORBIS };
    static constexpr const char* extensions[] = { "ogg", "oga" };
    static constexpr char signature[4] = { 'O', 'g', 'g', 'S' };
    static DecoderObject* create() { return Entries::create(vorbis_open, FORMAT_VORBIS); }
};

} // namespace

ZPLUGIN_DECODER(zvorbisdecreator, VorbisFormat)
