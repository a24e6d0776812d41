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

constexpr uint32_t au_signature = 0x2E736E64; // ".snd"
constexpr uint32_t au_header_bytes = 24;

struct AuState {
    PcmFormat format { 16, 2, 44100, 0 };
    uint32_t position = 0; // stream offset after the last open, read or seek
    // The header's number is kept even when open goes on to refuse it; au_get_info then finds no
    // table row and answers SAMPLE_UNKNOWN.
    uint32_t encoding = AU_LINEAR_16;
    uint32_t data_offset = 0; // first sample byte
    pcm::DataWindow window;
};

AuState& state(DecoderObject* object)
{
    return *zplugin::state_of<AuState>(object);
}

// Width of a sample as it lies in the stream, which differs from format.bits for the companded
// encodings: mu-law is stored in 8 bits but reported as 16. Offsets and times must use this width.
// Any number other than AU_LINEAR_16 counts as 8 bits.
uint32_t stored_bits(const AuState& s)
{
    return s.encoding == AU_LINEAR_16 ? 16 : 8;
}

// One reader per encoding; open stores the one that fits.
template <pcm::Layout Layout> int32_t au_read(DecoderObject* object, float* out, int32_t count)
{
    AuState& s = state(object);
    if (count <= 0)
        return 0;
    // The width comes from the template argument while the window carries its own layout; the two
    // agree because open takes the reader and the layout from the same table row.
    int32_t n = pcm::read_samples(object, s.window, out, count, pcm::width_of(Layout));
    // Where the reads have brought the stream; an empty data window leaves it alone.
    s.position = s.window.cursor;
    return n;
}

struct Encoding {
    uint32_t number;
    pcm::Layout layout;
    int32_t bits; // width of the decoded sample as reported
    int32_t sample_format;
    int32_t (*read)(DecoderObject*, float*, int32_t);
};

// A new row with a stored width other than 8 bits also needs a case in stored_bits, which does not
// consult this table.
constexpr Encoding encodings[] = {
    { AU_MULAW, pcm::Layout::mulaw, 16, SAMPLE_ULAW, au_read<pcm::Layout::mulaw> },
    { AU_LINEAR_8, pcm::Layout::s8, 8, SAMPLE_S8, au_read<pcm::Layout::s8> },
    { AU_LINEAR_16, pcm::Layout::s16be, 16, SAMPLE_S16, au_read<pcm::Layout::s16be> },
    { AU_ALAW, pcm::Layout::alaw, 16, SAMPLE_ALAW, au_read<pcm::Layout::alaw> },
};

const Encoding* find_encoding(uint32_t number)
{
    for (const Encoding& e : encodings)
        if (e.number == number)
            return &e;
    return nullptr;
}

int32_t au_open(DecoderObject* object)
{
    AuState& s = state(object);
    uint32_t length = zdecoder::stream_length(object);
    uint8_t word[4] = {};
    uint32_t header[6];
    for (uint32_t& field : header) {
        if (!zdecoder::read_bytes(object, word, 4))
            return 0;
        field = pcm::be32(word);
    }
    // The names bind by position, so they must stay in the order of the header's six words.
    auto [signature, data_offset, data_size, encoding, rate, channels] = header;
    if (signature != au_signature || data_offset < au_header_bytes || rate == 0 || channels == 0)
        return 0;

    s.format.channels = int32_t(channels);
    s.format.rate = int32_t(rate);
    s.encoding = encoding;
    s.position = data_offset;
    uint32_t bytes = pcm::playable_bytes(data_size, data_offset, length);
    // Mono mu-law at 8000 Hz takes 8000 bytes a second; counting it at the reported 16 bits would
    // halve the duration.
    s.format.duration_ms = int32_t(pcm::ms_from_bytes(bytes, channels, rate, stored_bits(s)));
    // The six reads have consumed 24 bytes, so only the rest is skipped: a data offset of 32 moves
    // on by 8.
    if (data_offset > au_header_bytes)
        zdecoder::stream_seek(object, int64_t(data_offset) - au_header_bytes, STREAM_FROM_CURRENT);

    // The format, encoding and position are already stored here, so a refused encoding still
    // leaves them set, but no reader and no placed window.
    const Encoding* known = find_encoding(encoding);
    if (known == nullptr)
        return 0;
    object->read = known->read;
    s.format.bits = known->bits;
    s.data_offset = data_offset;
    s.window.layout = known->layout;
    s.window.place(data_offset, bytes);
    return 1;
}

int32_t au_seek(DecoderObject* object, uint32_t ms)
{
    AuState& s = state(object);
    // The position moves at once, so a time query right after a seek reflects it. Without an
    // opened window nothing moves, yet the answer is still 1.
    if (s.window.opened)
        s.position = pcm::seek_ms(object, s.window, s.format, ms, stored_bits(s));
    return 1;
}

int32_t au_get_info(DecoderObject* object, int32_t key)
{
    const AuState& s = state(object);
    const Encoding* encoding = find_encoding(s.encoding);
    return zdecoder::answer_info(s.format, key, encoding ? encoding->sample_format : SAMPLE_UNKNOWN,
        [&] { return pcm::ms_at(s.position, s.data_offset, s.format, stored_bits(s)); });
}

void au_destroy(DecoderObject* object)
{
    zplugin::delete_decoder<AuState>(object);
}

struct AuFormat {
    static constexpr int32_t ids[] = { FORMAT_AU };
    static constexpr const char* extensions[] = { "au", "snd" };
    static constexpr char signature[4] = { '.', 's', 'n', 'd' };
    static DecoderObject* create()
    {
        // The read entry starts null because the reader depends on the encoding; au_open fills it
        // in, so reading has to wait for a successful open.
        return zplugin::new_decoder<AuState>({ zdecoder::author, au_open, au_seek, nullptr,
            au_destroy, au_get_info, FORMAT_AU, 101 });
    }
};

} // namespace

ZPLUGIN_DECODER(zaudecreator, AuFormat)
