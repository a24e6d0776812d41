// What the stored-PCM decoders (WAV, AU, AIFF) share beyond zdecoder.h: the byte and
// millisecond arithmetic, the sample conversions and the buffered read loop.
// Header-only; every plug-in compiles its own hidden copy.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PCM_X86_VECTORS 1
#endif

#include "zdecoder.h"

namespace pcm {

// 1/32767, 1/127 and 2^-31 rounded to 32-bit floats.
inline constexpr float scale_16 = std::bit_cast<float>(0x38000100u);
inline constexpr float scale_8 = std::bit_cast<float>(0x3C010204u);
inline constexpr float scale_32 = std::bit_cast<float>(0x30000000u);
static_assert(scale_16 == float(1.0 / 32767) && scale_8 == float(1.0 / 127));

// Unaligned loads in a given byte order; plain loads on the host's own order, so the
// conversion loops vectorise.
template <class T, std::endian Order> inline T load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (Order != std::endian::native) {
        if constexpr (sizeof(T) == 2)
            value = T(__builtin_bswap16(uint16_t(value)));
        else if constexpr (sizeof(T) == 4)
            value = T(__builtin_bswap32(uint32_t(value)));
        else
            value = T(__builtin_bswap64(uint64_t(value)));
    }
    return value;
}

inline uint32_t be16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}
inline uint32_t be32(const uint8_t* p)
{
    return be16(p) << 16 | be16(p + 2);
}
inline uint32_t le16(const uint8_t* p)
{
    return uint32_t(p[1]) << 8 | p[0];
}
inline uint32_t le32(const uint8_t* p)
{
    return le16(p + 2) << 16 | le16(p);
}

// bytes / channels * 1000 / rate * 8 / bits, truncating in this order; 0 for a zero field.
inline uint32_t ms_from_bytes(uint64_t bytes, uint32_t channels, uint32_t rate, uint32_t bits)
{
    if (channels == 0 || rate == 0 || bits == 0)
        return 0;
    return static_cast<uint32_t>(bytes / channels * 1000 / rate * 8 / bits);
}

// The play position of a stream offset; offsets before the data count as its start.
inline uint32_t ms_at(
    uint32_t offset, uint32_t data_start, const PcmFormat& format, uint32_t stored_bits)
{
    uint32_t bytes = offset > data_start ? offset - data_start : 0;
    return ms_from_bytes(bytes, format.channels, format.rate, stored_bits);
}

inline uint64_t saturating_mul(uint64_t a, uint64_t b)
{
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// data_start + channels * (rate * (ms * bits / 8) / 1000), saturating instead of wrapping.
// The per-channel part is taken down to a whole sample so that a seek never lands
// inside a frame (which would swap channels or split samples).
inline uint64_t bytes_from_ms(
    uint32_t ms, uint32_t data_start, const PcmFormat& format, uint32_t stored_bits)
{
    uint64_t per_channel
        = saturating_mul(uint32_t(format.rate), uint64_t(ms) * stored_bits / 8) / 1000;
    uint32_t width = stored_bits >= 8 ? stored_bits / 8 : 1;
    per_channel -= per_channel % width;
    uint64_t offset = saturating_mul(uint32_t(format.channels), per_channel);
    return offset > UINT64_MAX - data_start ? UINT64_MAX : offset + data_start;
}

// The bytes of sound data that play: the declared size when it fits in the stream;
// otherwise (also for 0 and 0xFFFFFFFF, the "unknown" markers) up to the end.
inline uint32_t playable_bytes(uint32_t declared, uint32_t data_start, uint32_t length)
{
    uint32_t left = length > data_start ? length - data_start : 0;
    if (declared == 0 || declared == 0xFFFFFFFFu || declared > left)
        return left;
    return declared;
}

enum class Layout : uint8_t {
    none, // nothing to convert: reads answer 0
    u4, // two samples a byte, high nibble first, 8 is silence
    u8, // unsigned, 128 is silence
    s8,
    s16le,
    s16be,
    s24le,
    s24be,
    s32le,
    s32be,
    f32le,
    f64le,
    mulaw,
    alaw,
};

// Bytes per stored sample (u4: one byte holds two).
constexpr uint32_t width_of(Layout layout)
{
    switch (layout) {
    case Layout::s16le:
    case Layout::s16be:
        return 2;
    case Layout::s24le:
    case Layout::s24be:
        return 3;
    case Layout::s32le:
    case Layout::s32be:
    case Layout::f32le:
        return 4;
    case Layout::f64le:
        return 8;
    default:
        return 1;
    }
}

// G.711 expansions to 16-bit values.
constexpr int32_t expand_mulaw(uint8_t byte)
{
    uint32_t u = uint8_t(~byte);
    uint32_t exponent = (u >> 4) & 7;
    int32_t magnitude = int32_t((((u & 15) << 3) + 132) << exponent) - 132;
    return (u & 0x80) ? -magnitude : magnitude;
}

constexpr int32_t expand_alaw(uint8_t byte)
{
    uint32_t a = byte ^ 0x55u;
    uint32_t mantissa = a & 15;
    uint32_t segment = (a >> 4) & 7;
    int32_t t = segment == 0 ? int32_t(mantissa * 16 + 8)
                             : int32_t((mantissa * 16 + 0x108) << (segment - 1));
    return (a & 0x80) ? t : -t;
}

template <int32_t (*Expand)(uint8_t)> constexpr std::array<float, 256> expansion_table()
{
    std::array<float, 256> table {};
    for (int i = 0; i < 256; ++i)
        table[i] = float(Expand(uint8_t(i))) * scale_16;
    return table;
}

inline constexpr std::array<float, 256> mulaw_table = expansion_table<expand_mulaw>();
inline constexpr std::array<float, 256> alaw_table = expansion_table<expand_alaw>();

// value / 8388607 as a float. The product in double is always within half a float step
// of the same rounding as the float division (the quotient never lies that close to a
// rounding boundary), and it vectorises where the division is slow.
inline float from_s24(int32_t value)
{
    return float(double(value) * (1.0 / 8388607.0));
}

// Bytes a conversion may read past the last stored sample (24-bit data loads 4 bytes).
inline constexpr uint32_t convert_slack = 1;

// 24-bit samples one at a time. The fourth byte loaded belongs to the next sample (or
// the slack) and is shifted out.
template <std::endian Order>
inline void convert_s24_scalar(const uint8_t* in, float* out, size_t samples)
{
    for (size_t i = 0; i < samples; ++i) {
        if constexpr (Order == std::endian::little)
            out[i] = from_s24(int32_t(load<uint32_t, Order>(in + 3 * i) << 8) >> 8);
        else
            out[i] = from_s24(int32_t(load<uint32_t, Order>(in + 3 * i)) >> 8);
    }
}

// The vector loops this processor runs, found once.
enum class Vectors : uint8_t { none, ssse3, avx2 };

inline Vectors vectors()
{
#if PCM_X86_VECTORS
    static const Vectors offered = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? Vectors::avx2
            : __builtin_cpu_supports("ssse3") ? Vectors::ssse3
                                              : Vectors::none;
    }();
    return offered;
#else
    return Vectors::none;
#endif
}

#if PCM_X86_VECTORS
// Three bytes a sample defeat the compiler's vectoriser: a byte shuffle puts each sample
// in the top three bytes of a 32-bit lane, an arithmetic shift brings it down with its
// sign, and the float division gives the same rounding as from_s24 (a test compares all
// 2^24 values). Chosen at run time, since the baseline of both builds lacks the shuffle.
template <std::endian Order> inline constexpr uint8_t s24_lane(int lane, int byte)
{
    // Byte 0 of a lane stays empty; bytes 1 to 3 take the sample, least significant first.
    if (byte == 0)
        return 0x80;
    return uint8_t(3 * lane + (Order == std::endian::little ? byte - 1 : 3 - byte));
}

// The shuffle of four samples (12 bytes) into four lanes, as bytes.
template <std::endian Order> struct S24Shuffle {
    alignas(16) uint8_t bytes[16];
    constexpr S24Shuffle()
        : bytes {}
    {
        for (int lane = 0; lane < 4; ++lane)
            for (int byte = 0; byte < 4; ++byte)
                bytes[4 * lane + byte] = s24_lane<Order>(lane, byte);
    }
};
template <std::endian Order> inline constexpr S24Shuffle<Order> s24_shuffle {};

template <std::endian Order>
__attribute__((target("avx2"))) inline size_t convert_s24_avx2(
    const uint8_t* in, float* out, size_t samples)
{
    const __m256i mask = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(s24_shuffle<Order>.bytes)));
    const __m256 full = _mm256_set1_ps(8388607.0f);
    size_t i = 0;
    // Each half loads 16 bytes for the 12 it uses: stop where that would leave the data.
    for (; i + 10 <= samples; i += 8) {
        __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i + 12)), 1);
        __m256i values = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, mask), 8);
        _mm256_storeu_ps(out + i, _mm256_div_ps(_mm256_cvtepi32_ps(values), full));
    }
    return i;
}

template <std::endian Order>
__attribute__((target("ssse3"))) inline size_t convert_s24_ssse3(
    const uint8_t* in, float* out, size_t samples)
{
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(s24_shuffle<Order>.bytes));
    const __m128 full = _mm_set1_ps(8388607.0f);
    size_t i = 0;
    for (; i + 6 <= samples; i += 4) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
        __m128i values = _mm_srai_epi32(_mm_shuffle_epi8(bytes, mask), 8);
        _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(values), full));
    }
    return i;
}

#endif

// 24-bit samples through the vector loop `path` (the processor's best by default), the
// tail that the vector loop leaves one at a time.
template <std::endian Order>
inline void convert_s24(const uint8_t* in, float* out, size_t samples, Vectors path = vectors())
{
    size_t done = 0;
    (void)path;
#if PCM_X86_VECTORS
    if (path == Vectors::avx2)
        done = convert_s24_avx2<Order>(in, out, samples);
    else if (path == Vectors::ssse3)
        done = convert_s24_ssse3<Order>(in, out, samples);
#endif
    convert_s24_scalar<Order>(in + 3 * done, out + done, samples - done);
}

// The conversion loops, compiled into each of the versions below. `Expanded`: G.711
// bytes expanded by the arithmetic itself, which vectorises where shifts by a lane's
// own count do (AVX2), instead of looked up (the same floats as the tables).
template <bool Expanded = false>
[[gnu::always_inline]] inline void convert_loops(
    Layout layout, const uint8_t* in, float* out, size_t samples)
{
    using std::endian;
    switch (layout) {
    case Layout::none:
        break;
    case Layout::u4:
        for (size_t i = 0; i < samples / 2; ++i) {
            out[2 * i] = float(int32_t(in[i] >> 4) - 8) * 0.125f;
            out[2 * i + 1] = float(int32_t(in[i] & 15) - 8) * 0.125f;
        }
        break;
    case Layout::u8:
        for (size_t i = 0; i < samples; ++i)
            out[i] = float(int32_t(in[i]) - 128) * scale_8;
        break;
    case Layout::s8:
        for (size_t i = 0; i < samples; ++i)
            out[i] = float(int8_t(in[i])) * scale_8;
        break;
    case Layout::s16le:
        for (size_t i = 0; i < samples; ++i)
            out[i] = float(load<int16_t, endian::little>(in + 2 * i)) * scale_16;
        break;
    case Layout::s16be:
        for (size_t i = 0; i < samples; ++i)
            out[i] = float(load<int16_t, endian::big>(in + 2 * i)) * scale_16;
        break;
    case Layout::s24le:
        convert_s24<endian::little>(in, out, samples);
        break;
    case Layout::s24be:
        convert_s24<endian::big>(in, out, samples);
        break;
    case Layout::s32le:
        for (size_t i = 0; i < samples; ++i)
            out[i] = float(load<int32_t, endian::little>(in + 4 * i)) * scale_32;
        break;
    case Layout::s32be:
        for (size_t i = 0; i < samples; ++i)
            out[i] = float(load<int32_t, endian::big>(in + 4 * i)) * scale_32;
        break;
    case Layout::f32le:
        for (size_t i = 0; i < samples; ++i)
            out[i] = std::bit_cast<float>(load<uint32_t, endian::little>(in + 4 * i));
        break;
    case Layout::f64le:
        for (size_t i = 0; i < samples; ++i)
            out[i] = float(std::bit_cast<double>(load<uint64_t, endian::little>(in + 8 * i)));
        break;
    case Layout::mulaw:
        for (size_t i = 0; i < samples; ++i)
            out[i] = Expanded ? float(expand_mulaw(in[i])) * scale_16 : mulaw_table[in[i]];
        break;
    case Layout::alaw:
        for (size_t i = 0; i < samples; ++i)
            out[i] = Expanded ? float(expand_alaw(in[i])) * scale_16 : alaw_table[in[i]];
        break;
    }
}

#if PCM_X86_VECTORS
// The same loops for AVX2, where the byte swaps of big-endian data, the conversions of
// doubles and the table look-ups take eight samples at a time: the same floats.
__attribute__((target("avx2"))) inline void convert_avx2(
    Layout layout, const uint8_t* in, float* out, size_t samples)
{
    convert_loops<true>(layout, in, out, samples);
}
#endif

// Converts `samples` stored samples (u4: samples / 2 bytes) from `in` into `out`.
inline void convert(Layout layout, const uint8_t* in, float* out, size_t samples)
{
#if PCM_X86_VECTORS
    if (vectors() == Vectors::avx2)
        return convert_avx2(layout, in, out, samples);
#endif
    convert_loops(layout, in, out, samples);
}

// Where the sound data lies in the stream and where the decoder stands in it.
struct DataWindow {
    Layout layout = Layout::none;
    bool opened = false;
    uint32_t start = 0; // first sample byte
    uint32_t end = 0; // one past the last sample byte that plays
    uint32_t cursor = 0; // the stream offset the next read starts at

    void place(uint32_t data_start, uint32_t bytes)
    {
        start = cursor = data_start;
        end = data_start + bytes;
        opened = true;
    }
};

// Staging bytes of one read pass: small enough for any thread's stack.
inline constexpr uint32_t stage_bytes = 32768;

// Stored samples that are already the output (float on a little-endian machine) go
// from the stream straight into the caller's buffer, with nothing staged or converted.
inline int32_t read_direct(
    DecoderObject* object, DataWindow& window, float* out, int32_t count, uint32_t item_size)
{
    constexpr uint32_t width = sizeof(float);
    // Whole samples, never past the data, and a byte count that stays a 32-bit item count.
    uint32_t left = window.end > window.cursor ? window.end - window.cursor : 0;
    uint32_t take = std::min({ uint32_t(count), left / width, uint32_t(INT32_MAX) / width });
    int32_t items = static_cast<int32_t>(take * width / item_size);
    if (items == 0)
        return 0;
    int32_t got = zdecoder::stream_read(object, out, static_cast<int32_t>(item_size), items);
    if (got <= 0)
        return 0;
    uint32_t got_bytes = uint32_t(std::min(got, items)) * item_size;
    window.cursor += got_bytes;
    return static_cast<int32_t>(got_bytes / width);
}

// Reads up to `count` samples into `out` through a fixed staging buffer, in as many
// passes as the request needs and never past the end of the sound data. `item_size`
// is the size handed to stream_read: 1 (a byte count) or the stored sample width.
// Answers the samples written; 0 for a count of 0 or less, before touching the stream.
inline int32_t read_samples(
    DecoderObject* object, DataWindow& window, float* out, int32_t count, uint32_t item_size)
{
    if (count <= 0 || !window.opened || window.layout == Layout::none)
        return 0;
    const uint32_t width = width_of(window.layout);
    if (window.layout == Layout::f32le && std::endian::native == std::endian::little)
        return read_direct(object, window, out, count, item_size);
    const bool nibbles = window.layout == Layout::u4;
    alignas(16) uint8_t stage[stage_bytes + convert_slack];
    uint32_t done = 0;
    while (done < uint32_t(count)) {
        uint32_t wanted = uint32_t(count) - done;
        uint32_t take = std::min(wanted, nibbles ? stage_bytes * 2 : stage_bytes / width);
        uint32_t bytes = nibbles ? take / 2 : take * width;
        uint32_t left = window.end > window.cursor ? window.end - window.cursor : 0;
        if (bytes > left)
            bytes = left - left % width;
        if (bytes == 0)
            break;
        int32_t items = static_cast<int32_t>(bytes / item_size);
        int32_t got = zdecoder::stream_read(object, stage, static_cast<int32_t>(item_size), items);
        if (got <= 0)
            break;
        // A host that answers more than it was asked for is not believed.
        uint32_t got_bytes = uint32_t(std::min(got, items)) * item_size;
        std::memset(stage + got_bytes, 0, convert_slack);
        window.cursor += got_bytes;
        uint32_t samples = nibbles ? got_bytes * 2 : got_bytes / width;
        convert(window.layout, stage, out + done, samples);
        done += samples;
        if (got_bytes < bytes)
            break;
    }
    return static_cast<int32_t>(done);
}

// Moves the stream to the sound data for `ms` and answers the offset it asked for.
inline uint32_t seek_ms(DecoderObject* object, DataWindow& window, const PcmFormat& format,
    uint32_t ms, uint32_t stored_bits)
{
    uint64_t offset
        = std::min<uint64_t>(bytes_from_ms(ms, window.start, format, stored_bits), INT32_MAX);
    zdecoder::stream_seek(object, int64_t(offset), STREAM_FROM_START);
    window.cursor = static_cast<uint32_t>(offset);
    return window.cursor;
}

} // namespace pcm
