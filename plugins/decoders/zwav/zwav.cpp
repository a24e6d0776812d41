// zwav: RIFF/WAVE streams: integer PCM (4 to 32 bits), IEEE float, A-law and mu-law,
// also in the extensible format. The canonical 44-byte header is read at fixed
// positions; any other layout is found by walking the chunks.
#include "pcm.h"

namespace {

enum : uint32_t {
    WAVE_PCM = 1,
    WAVE_FLOAT = 3,
    WAVE_ALAW = 6,
    WAVE_MULAW = 7,
    WAVE_EXTENSIBLE = 0xFFFE,
};

constexpr uint32_t canonical_header = 44;
constexpr uint32_t fmt_bytes = 16;
constexpr uint32_t extensible_fmt_bytes = 40;
// The tail every standard sub-format GUID shares after its 16-bit format tag.
constexpr uint8_t subformat_tail[14]
    = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

struct WavState {
    PcmFormat format { 2, 2, 44100, 0 };
    uint32_t data_bytes = 0; // stream length minus the data start
    int32_t sample_format = SAMPLE_UNKNOWN;
    pcm::DataWindow window;
    // 4-bit data: the low nibble of a byte whose high nibble a one-sample read returned.
    bool has_pending = false;
    float pending = 0;
};

WavState& state(DecoderObject* object)
{
    return *zplugin::state_of<WavState>(object);
}

struct Chunks {
    uint8_t fmt[extensible_fmt_bytes] = {};
    uint32_t fmt_size = 0;
    uint32_t data_start = 0;
    uint32_t data_size = 0;
};

// Finds "fmt " and "data" from byte 12 on; every step moves forward and the walk stops
// at the end of the stream. Odd-sized chunks carry a pad byte.
bool walk_chunks(DecoderObject* object, uint32_t length, Chunks& found)
{
    bool have_fmt = false, have_data = false;
    uint64_t chunk = 12;
    zdecoder::stream_seek(object, int64_t(chunk), STREAM_FROM_START);
    while (!(have_fmt && have_data) && chunk + 8 <= length) {
        uint8_t head[8];
        if (!zdecoder::read_bytes(object, head, 8))
            break;
        uint32_t size = pcm::le32(head + 4);
        if (std::memcmp(head, "fmt", 3) == 0 && !have_fmt) {
            uint32_t take = std::min<uint32_t>(size, extensible_fmt_bytes);
            if (size < fmt_bytes || !zdecoder::read_bytes(object, found.fmt, int32_t(take)))
                return false;
            found.fmt_size = take;
            have_fmt = true;
        } else if (std::memcmp(head, "data", 4) == 0 && !have_data) {
            found.data_start = uint32_t(chunk + 8);
            found.data_size = size;
            have_data = true;
        }
        chunk += 8 + uint64_t(size) + (size & 1);
        if (chunk > length)
            break;
        zdecoder::stream_seek(object, int64_t(chunk), STREAM_FROM_START);
    }
    return have_fmt && have_data;
}

struct Encoding {
    pcm::Layout layout;
    int32_t sample_format;
    bool accepted;
};

Encoding encoding_of(uint32_t tag, uint32_t bits)
{
    using pcm::Layout;
    switch (tag) {
    case WAVE_PCM:
        switch (bits) {
        case 4:
            return { Layout::u4, SAMPLE_PCM4, true };
        case 8:
            return { Layout::u8, SAMPLE_U8, true };
        case 16:
            return { Layout::s16le, SAMPLE_S16, true };
        case 24:
            return { Layout::s24le, SAMPLE_S24, true };
        case 32:
            return { Layout::s32le, SAMPLE_S32, true };
        default:
            // Other integer depths open and play as empty.
            return { Layout::none, SAMPLE_UNKNOWN, true };
        }
    case WAVE_FLOAT:
        if (bits == 32)
            return { Layout::f32le, SAMPLE_UNKNOWN, true };
        if (bits == 64)
            return { Layout::f64le, SAMPLE_UNKNOWN, true };
        break;
    case WAVE_ALAW:
        if (bits == 8)
            return { Layout::alaw, SAMPLE_ALAW, true };
        break;
    case WAVE_MULAW:
        if (bits == 8)
            return { Layout::mulaw, SAMPLE_ULAW, true };
        break;
    }
    // Compressed formats (ADPCM, MP3, ...) would only play as noise.
    return { Layout::none, SAMPLE_UNKNOWN, false };
}

int32_t refuse(DecoderObject* object)
{
    zdecoder::stream_seek(object, 0, STREAM_FROM_START);
    return 0;
}

int32_t wav_open(DecoderObject* object)
{
    WavState& s = state(object);
    uint32_t length = zdecoder::stream_length(object);
    uint8_t header[canonical_header] = {};
    if (zdecoder::stream_read(object, header, canonical_header, 1) != 1
        || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        return refuse(object);

    Chunks found;
    if (std::memcmp(header + 12, "fmt", 3) == 0 && std::memcmp(header + 36, "data", 4) == 0) {
        std::memcpy(found.fmt, header + 20, fmt_bytes);
        found.fmt_size = fmt_bytes;
        found.data_start = canonical_header;
        found.data_size = pcm::le32(header + 40);
    } else if (!walk_chunks(object, length, found)) {
        return refuse(object);
    } else {
        zdecoder::stream_seek(object, found.data_start, STREAM_FROM_START);
    }

    uint32_t tag = pcm::le16(found.fmt);
    uint32_t channels = pcm::le16(found.fmt + 2);
    uint32_t rate = pcm::le32(found.fmt + 4);
    uint32_t bits = pcm::le16(found.fmt + 14);
    if (tag == WAVE_EXTENSIBLE) {
        bool standard = found.fmt_size >= extensible_fmt_bytes
            && std::memcmp(found.fmt + 26, subformat_tail, sizeof subformat_tail) == 0;
        tag = standard ? pcm::le16(found.fmt + 24) : 0;
    }
    Encoding encoding = encoding_of(tag, bits);
    if (!encoding.accepted || channels == 0 || rate == 0 || bits == 0)
        return refuse(object);

    s.format.bits = int32_t(bits);
    s.format.channels = int32_t(channels);
    s.format.rate = int32_t(rate);
    s.sample_format = encoding.sample_format;
    s.data_bytes = length - found.data_start;
    uint32_t bytes = pcm::playable_bytes(found.data_size, found.data_start, length);
    s.format.duration_ms = int32_t(pcm::ms_from_bytes(bytes, channels, rate, bits));
    s.window.layout = encoding.layout;
    s.window.place(found.data_start, bytes);
    return 1;
}

int32_t wav_read(DecoderObject* object, float* out, int32_t count)
{
    WavState& s = state(object);
    if (count <= 0 || s.window.layout != pcm::Layout::u4 || (count > 1 && !s.has_pending))
        return pcm::read_samples(object, s.window, out, count, pcm::width_of(s.window.layout));
    // Whole bytes hold two 4-bit samples. A request for one sample still gets one (0
    // would mean the end), and the other half is handed out first by the next read.
    int32_t done = 0;
    if (s.has_pending) {
        out[done++] = s.pending;
        s.has_pending = false;
    }
    if (count - done != 1)
        return done + pcm::read_samples(object, s.window, out + done, count - done, 1);
    float pair[2];
    if (pcm::read_samples(object, s.window, pair, 2, 1) == 2) {
        out[done++] = pair[0];
        s.pending = pair[1];
        s.has_pending = true;
    }
    return done;
}

int32_t wav_seek(DecoderObject* object, uint32_t ms)
{
    WavState& s = state(object);
    s.has_pending = false;
    if (s.window.opened)
        pcm::seek_ms(object, s.window, s.format, ms, uint32_t(s.format.bits));
    return 1;
}

int32_t wav_get_info(DecoderObject* object, int32_t key)
{
    WavState& s = state(object);
    return zdecoder::answer_info(s.format, key, s.sample_format, [&]() -> uint32_t {
        // Before a successful open there is no stream to ask.
        if (!s.window.opened)
            return 0;
        return pcm::ms_at(
            zdecoder::stream_tell(object), s.window.start, s.format, uint32_t(s.format.bits));
    });
}

void wav_destroy(DecoderObject* object)
{
    zplugin::delete_decoder<WavState>(object);
}

struct WavFormat {
    static constexpr int32_t ids[] = { FORMAT_WAV };
    static constexpr const char* extensions[] = { "wav" };
    static constexpr char signature[4] = { 'R', 'I', 'F', 'F' };
    static DecoderObject* create()
    {
        return zplugin::new_decoder<WavState>({ zdecoder::author, wav_open, wav_seek, wav_read,
            wav_destroy, wav_get_info, FORMAT_WAV, 101 });
    }
};

} // namespace

ZPLUGIN_DECODER(zwavdecreator, WavFormat)
