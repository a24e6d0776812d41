// zau: Sun/NeXT AU streams (big-endian header ".snd") in mu-law, A-law, signed 8-bit
// and signed 16-bit encodings.
#include "pcm.h"

namespace {

enum : uint32_t {
    AU_MULAW = 1,
    AU_LINEAR_8 = 2,
    AU_LINEAR_16 = 3,
    AU_ALAW = 27,
};

constexpr uint32_t au_signature = 0x2E736E64;  // ".snd"
constexpr uint32_t au_header_bytes = 24;

struct AuState {
    PcmFormat format {16, 2, 44100, 0};
    uint32_t position = 0;     // stream offset after the last open, read or seek
    uint32_t encoding = AU_LINEAR_16;
    uint32_t data_offset = 0;  // first sample byte
    pcm::DataWindow window;
};

AuState& state(DecoderObject* object) { return *zplugin::state_of<AuState>(object); }

uint32_t stored_bits(const AuState& s) { return s.encoding == AU_LINEAR_16 ? 16 : 8; }

// One reader per encoding; open stores the one that fits.
template <pcm::Layout Layout>
int32_t au_read(DecoderObject* object, float* out, int32_t count)
{
    AuState& s = state(object);
    if (count <= 0)
        return 0;
    int32_t n = pcm::read_samples(object, s.window, out, count, pcm::width_of(Layout));
    s.position = s.window.cursor = pcm::stream_tell(object);
    return n;
}

int32_t au_open(DecoderObject* object)
{
    AuState& s = state(object);
    uint32_t length = pcm::stream_length(object);
    uint8_t word[4] = {};
    uint32_t header[6];
    for (uint32_t& field : header) {
        if (!pcm::read_bytes(object, word, 4))
            return 0;
        field = pcm::be32(word);
    }
    auto [signature, data_offset, data_size, encoding, rate, channels] = header;
    if (signature != au_signature || data_offset < au_header_bytes || rate == 0 || channels == 0)
        return 0;

    s.format.channels = int32_t(channels);
    s.format.rate = int32_t(rate);
    s.encoding = encoding;
    s.position = data_offset;
    uint32_t bytes = pcm::playable_bytes(data_size, data_offset, length);
    s.format.duration_ms = int32_t(pcm::ms_from_bytes(bytes, channels, rate, stored_bits(s)));
    if (data_offset > au_header_bytes)
        pcm::stream_seek(object, int64_t(data_offset) - au_header_bytes, STREAM_SEEK_CUR);

    pcm::Layout layout;
    switch (encoding) {
    case AU_MULAW:
        object->read = au_read<pcm::Layout::mulaw>;
        layout = pcm::Layout::mulaw;
        s.format.bits = 16;
        break;
    case AU_LINEAR_8:
        object->read = au_read<pcm::Layout::s8>;
        layout = pcm::Layout::s8;
        s.format.bits = 8;
        break;
    case AU_LINEAR_16:
        object->read = au_read<pcm::Layout::s16be>;
        layout = pcm::Layout::s16be;
        s.format.bits = 16;
        break;
    case AU_ALAW:
        object->read = au_read<pcm::Layout::alaw>;
        layout = pcm::Layout::alaw;
        s.format.bits = 16;
        break;
    default:
        return 0;
    }
    s.data_offset = data_offset;
    s.window.layout = layout;
    s.window.place(data_offset, bytes);
    return 1;
}

int32_t au_seek(DecoderObject* object, uint32_t ms)
{
    AuState& s = state(object);
    if (s.window.opened)
        s.position = pcm::seek_ms(object, s.window, s.format, ms, stored_bits(s));
    return 1;
}

int32_t au_sample_format(uint32_t encoding)
{
    switch (encoding) {
    case AU_MULAW:
        return SAMPLE_ULAW;
    case AU_ALAW:
        return SAMPLE_ALAW;
    case AU_LINEAR_8:
        return SAMPLE_S8;
    case AU_LINEAR_16:
        return SAMPLE_S16;
    default:
        return SAMPLE_UNKNOWN;
    }
}

int32_t au_get_info(DecoderObject* object, int32_t key)
{
    const AuState& s = state(object);
    int32_t answer = 0;
    if (pcm::format_info(s.format, key, answer))
        return answer;
    if (key == INFO_SAMPLE_FORMAT)
        return au_sample_format(s.encoding);
    return int32_t(pcm::ms_at(s.position, s.data_offset, s.format, stored_bits(s)));
}

void au_destroy(DecoderObject* object) { zplugin::delete_decoder<AuState>(object); }

struct AuFormat {
    static constexpr int32_t ids[] = {FORMAT_AU};
    static constexpr const char* extensions[] = {"au", "snd"};
    static constexpr char signature[4] = {'.', 's', 'n', 'd'};
    static DecoderObject* create()
    {
        return zplugin::new_decoder<AuState>(
            {pcm::author, au_open, au_seek, nullptr, au_destroy, au_get_info, FORMAT_AU, 101});
    }
};

}  // namespace

class zaudecreator final : public zplugin::DecoderCreator<AuFormat> {};

ZPLUGIN_DECODER_ENTRY(zaudecreator)
