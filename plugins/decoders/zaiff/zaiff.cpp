// zaiff: AIFF streams (IFF "FORM" of type "AIFF" with COMM and SSND chunks, big-endian),
// signed 8, 16, 24 and 32-bit sample data.
#include "pcm.h"

namespace {

constexpr uint32_t comm_bytes = 18;

struct AiffState {
    PcmFormat format { 2, 2, 44100, 0 };
    uint32_t position = 0; // stream offset after open or the last read
    uint32_t data_bytes = 0; // SSND size minus 8
    uint32_t data_offset = 0; // first sound-data byte
    pcm::DataWindow window;
};

AiffState& state(DecoderObject* object)
{
    return *zplugin::state_of<AiffState>(object);
}

// The whole-Hz rate of an 80-bit extended float, from the top 32 mantissa bits and the
// low exponent byte, rounding on the last bit shifted out.
uint32_t rate_from_extended(const uint8_t* b)
{
    uint32_t mantissa = pcm::be32(b + 2);
    uint32_t shift = uint8_t(30 - b[1]);
    if (shift == 0)
        return mantissa;
    if (shift > 32)
        return 0;
    uint32_t last_out = (mantissa >> (shift - 1)) & 1;
    return (shift == 32 ? 0 : mantissa >> shift) + last_out;
}

pcm::Layout layout_for(int32_t bits)
{
    switch (bits) {
    case 8:
        return pcm::Layout::s8;
    case 16:
        return pcm::Layout::s16be;
    case 24:
        return pcm::Layout::s24be;
    case 32:
        return pcm::Layout::s32be;
    default:
        return pcm::Layout::none;
    }
}

int32_t aiff_open(DecoderObject* object)
{
    AiffState& s = state(object);
    uint32_t length = zdecoder::stream_length(object);
    uint8_t form[12];
    if (!zdecoder::read_bytes(object, form, 12) || std::memcmp(form, "FORM", 4) != 0
        || std::memcmp(form + 8, "AIFF", 4) != 0)
        return 0;

    // Every step moves strictly forward and stops at the end of the stream, so the walk
    // ends whatever the sizes say. Odd-sized chunks carry a pad byte.
    bool have_comm = false, have_ssnd = false;
    uint32_t declared = 0;
    uint64_t chunk = 12;
    while (!(have_comm && have_ssnd) && chunk + 8 <= length) {
        uint8_t head[8];
        if (!zdecoder::read_bytes(object, head, 4) || !zdecoder::read_bytes(object, head + 4, 4))
            break;
        int32_t size = int32_t(pcm::be32(head + 4));
        if (size < 0)
            break;
        if (std::memcmp(head, "COMM", 4) == 0 && uint32_t(size) >= comm_bytes) {
            // Channels, frame count, sample size, rate: one read each.
            uint8_t comm[comm_bytes];
            if (!zdecoder::read_bytes(object, comm, 2) || !zdecoder::read_bytes(object, comm + 2, 4)
                || !zdecoder::read_bytes(object, comm + 6, 2)
                || !zdecoder::read_bytes(object, comm + 8, 10))
                break;
            int32_t channels = int16_t(pcm::be16(comm));
            int32_t bits = int16_t(pcm::be16(comm + 6));
            uint32_t rate = rate_from_extended(comm + 8);
            if (channels <= 0 || bits <= 0 || rate == 0)
                return 0;
            s.format.channels = channels;
            s.format.bits = bits;
            s.format.rate = int32_t(rate);
            have_comm = true;
        } else if (std::memcmp(head, "SSND", 4) == 0) {
            s.data_offset = uint32_t(chunk + 16);
            declared = uint32_t(size) - 8;
            have_ssnd = true;
        }
        chunk += 8 + uint64_t(size) + (size & 1);
        if (chunk > length)
            break;
        zdecoder::stream_seek(object, int64_t(chunk), STREAM_FROM_START);
    }

    uint32_t bytes = 0;
    if (have_ssnd) {
        bytes = pcm::playable_bytes(declared, s.data_offset, length);
        s.data_bytes = declared;
        zdecoder::stream_seek(object, s.data_offset, STREAM_FROM_START);
        s.position = s.data_offset;
    }
    s.format.duration_ms
        = int32_t(pcm::ms_from_bytes(bytes, s.format.channels, s.format.rate, s.format.bits));
    s.window.layout = layout_for(s.format.bits);
    s.window.place(s.data_offset, bytes);
    return 1;
}

int32_t aiff_read(DecoderObject* object, float* out, int32_t count)
{
    AiffState& s = state(object);
    if (count <= 0 || !s.window.opened)
        return 0;
    int32_t n = pcm::read_samples(object, s.window, out, count, 1);
    // Where the reads have brought the stream; an empty data window leaves it alone.
    s.position = s.window.cursor;
    return n;
}

int32_t aiff_seek(DecoderObject* object, uint32_t ms)
{
    // The position answer keeps its old value until the next read.
    AiffState& s = state(object);
    if (s.window.opened)
        pcm::seek_ms(object, s.window, s.format, ms, s.format.bits);
    return 1;
}

int32_t aiff_get_info(DecoderObject* object, int32_t key)
{
    // The sample-format answer is the sample size itself.
    const AiffState& s = state(object);
    return zdecoder::answer_info(s.format, key, s.format.bits,
        [&] { return pcm::ms_at(s.position, s.data_offset, s.format, uint32_t(s.format.bits)); });
}

void aiff_destroy(DecoderObject* object)
{
    zplugin::delete_decoder<AiffState>(object);
}

struct AiffFormat {
    static constexpr int32_t ids[] = { FORMAT_AIFF };
    static constexpr const char* extensions[] = { "aif", "aiff" };
    static constexpr char signature[4] = { 'F', 'O', 'R', 'M' };
    static DecoderObject* create()
    {
        return zplugin::new_decoder<AiffState>({ nullptr, aiff_open, aiff_seek, aiff_read,
            aiff_destroy, aiff_get_info, FORMAT_AIFF, 1010 });
    }
};

} // namespace

ZPLUGIN_DECODER(zaifdecreator, AiffFormat)
