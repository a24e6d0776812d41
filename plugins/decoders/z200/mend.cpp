#include "mend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace z200 {
namespace {

    // DUMB divides by a song's initial tempo when rendering starts, and keeps an XM's tempo
    // word in a byte: a tempo of 0 there (or 256 in an XM) would end the process. Such a
    // header gets the usual tempo, 125, as trackers do for a missing one.
    void mend_zero_tempo(char* image, long size)
    {
        struct Field {
            long signature_at;
            const char* signature;
            long tempo_at;
        } fields[] = { { 0, "Extended Module: ", 78 }, { 0, "IMPM", 0x33 }, { 44, "SCRM", 50 } };
        for (const Field& field : fields) {
            long length = long(std::strlen(field.signature));
            if (size > field.tempo_at + 1 && size >= field.signature_at + length
                && std::memcmp(image + field.signature_at, field.signature, size_t(length)) == 0
                && image[field.tempo_at] == 0) {
                image[field.tempo_at] = 125;
                if (field.tempo_at == 78)
                    image[field.tempo_at + 1] = 0;
            }
        }
    }

    uint32_t little_endian(const unsigned char* at, int bytes)
    {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | at[i];
        return value;
    }

    void put_little_endian(unsigned char* at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(value >> (8 * i));
    }

    // DUMB's readers allocate and decode every sample at the length its header gives, however
    // little of the file is left (a few hundred bytes could ask for gigabytes), and its
    // resampler can spin for ever on a loop that ends past the sample or on an absurd sample
    // rate. Headers are cut to what the file holds, as for a truncated file: the length to
    // the data there, the loop into the sample (a loop left empty is switched off), the rate
    // into what a tracker offers (0 becomes the usual 8363 Hz).
    uint32_t usual_sample_rate(uint32_t rate)
    {
        constexpr uint32_t kHighest = 9999999;
        return rate == 0 ? 8363 : std::min(rate, kHighest);
    }

    struct SampleSpan {
        uint32_t length, loop_begin, loop_end;

        // Answers whether the loop still holds anything.
        bool cut_to(uint64_t available)
        {
            length = uint32_t(std::min<uint64_t>(length, available));
            loop_end = std::min(loop_end, length);
            loop_begin = std::min(loop_begin, loop_end);
            return loop_begin < loop_end;
        }
    };

    // DUMB reads an unpacked XM cell with note 0 as a note, and on a channel that is playing
    // it then looks up instrument 0, outside its table. The same cell packed, a flag byte
    // naming the four other fields, says the same in the same five bytes.
    void mend_xm_pattern(unsigned char* data, uint64_t size)
    {
        for (uint64_t at = 0; at < size;) {
            unsigned char flags = data[at];
            if (flags & 0x80) {
                at += 1
                    + ((flags & 1) + (flags >> 1 & 1) + (flags >> 2 & 1) + (flags >> 3 & 1)
                        + (flags >> 4 & 1));
                continue;
            }
            if (flags == 0)
                data[at] = 0x80 | 0x1E;
            at += 5;
        }
    }

    void mend_xm(unsigned char* image, long size)
    {
        if (size < 80 || std::memcmp(image, "Extended Module: ", 17) != 0
            || little_endian(image + 58, 2) != 0x0104)
            return;
        auto fits = [size](uint64_t at, uint64_t bytes) { return at + bytes <= uint64_t(size); };
        uint64_t at = 60 + uint64_t(little_endian(image + 60, 4));
        uint32_t patterns = little_endian(image + 70, 2),
                 instruments = little_endian(image + 72, 2);
        for (uint32_t p = 0; p < patterns; ++p) {
            if (!fits(at, 9))
                return;
            uint64_t data = at + little_endian(image + at, 4),
                     packed = little_endian(image + at + 7, 2);
            if (data < uint64_t(size))
                mend_xm_pattern(image + data, std::min<uint64_t>(packed, uint64_t(size) - data));
            at = data + packed;
        }
        constexpr uint64_t kSampleHeader = 40;
        for (uint32_t i = 0; i < instruments; ++i) {
            if (!fits(at, 29))
                return;
            uint32_t samples = little_endian(image + at + 27, 2);
            uint64_t headers = at + std::max<uint64_t>(little_endian(image + at, 4), 29);
            uint64_t data = headers + samples * kSampleHeader;
            if (!fits(headers, samples * kSampleHeader))
                return;
            uint64_t left = uint64_t(size) - std::min<uint64_t>(data, uint64_t(size));
            for (uint32_t k = 0; k < samples; ++k) {
                unsigned char* sample = image + headers + k * kSampleHeader;
                uint32_t loop_begin = little_endian(sample + 4, 4);
                SampleSpan span { little_endian(sample, 4), loop_begin,
                    uint32_t(std::min<uint64_t>(
                        uint64_t(loop_begin) + little_endian(sample + 8, 4), UINT32_MAX)) };
                if (!span.cut_to(left))
                    sample[14] &= ~3; // no loop
                put_little_endian(sample, span.length);
                put_little_endian(sample + 4, span.loop_begin);
                put_little_endian(sample + 8, span.loop_end - span.loop_begin);
                left -= span.length;
                data += span.length;
            }
            at = data;
        }
    }

    void mend_it_samples(unsigned char* image, long size)
    {
        if (size < 0xC0 || std::memcmp(image, "IMPM", 4) != 0)
            return;
        uint32_t orders = little_endian(image + 0x20, 2),
                 instruments = little_endian(image + 0x22, 2);
        uint32_t samples = little_endian(image + 0x24, 2);
        uint64_t table = 0xC0 + uint64_t(orders) + 4 * uint64_t(instruments);
        for (uint32_t k = 0; k < samples && table + 4 * k + 4 <= uint64_t(size); ++k) {
            uint64_t at = little_endian(image + table + 4 * k, 4);
            if (at + 0x50 > uint64_t(size) || std::memcmp(image + at, "IMPS", 4) != 0)
                continue;
            unsigned char* sample = image + at;
            unsigned char& flags = sample[0x12];
            // DUMB ends the process on a compressed stereo sample: it stays silent instead.
            if ((flags & (4 | 8)) == (4 | 8))
                flags &= ~1;
            uint64_t data = little_endian(sample + 0x48, 4);
            uint64_t stored = uint64_t(size) - std::min<uint64_t>(data, uint64_t(size));
            uint64_t width = (flags & 2 ? 2 : 1) * (flags & 4 ? 2 : 1);
            // A compressed sample packs at most eight samples a byte.
            uint64_t available = flags & 8 ? stored * 8 : stored / width;
            SampleSpan loop { little_endian(sample + 0x30, 4), little_endian(sample + 0x34, 4),
                little_endian(sample + 0x38, 4) };
            SampleSpan sustain { loop.length, little_endian(sample + 0x40, 4),
                little_endian(sample + 0x44, 4) };
            if (!loop.cut_to(available))
                flags &= ~(0x10 | 0x40);
            if (!sustain.cut_to(loop.length))
                flags &= ~(0x20 | 0x80);
            put_little_endian(sample + 0x30, loop.length);
            put_little_endian(sample + 0x34, loop.loop_begin);
            put_little_endian(sample + 0x38, loop.loop_end);
            put_little_endian(sample + 0x3C, usual_sample_rate(little_endian(sample + 0x3C, 4)));
            put_little_endian(sample + 0x40, sustain.loop_begin);
            put_little_endian(sample + 0x44, sustain.loop_end);
        }
    }

    void mend_s3m_samples(unsigned char* image, long size)
    {
        if (size < 0x60 || std::memcmp(image + 44, "SCRM", 4) != 0)
            return;
        uint32_t orders = little_endian(image + 32, 2), instruments = little_endian(image + 34, 2);
        uint64_t table = 0x60 + uint64_t(orders);
        for (uint32_t k = 0; k < instruments && table + 2 * k + 2 <= uint64_t(size); ++k) {
            uint64_t at = 16 * uint64_t(little_endian(image + table + 2 * k, 2));
            if (at + 80 > uint64_t(size) || image[at] != 1)
                continue;
            unsigned char* sample = image + at;
            uint64_t data = 16 * (uint64_t(sample[13]) << 16 | little_endian(sample + 14, 2));
            uint64_t stored = uint64_t(size) - std::min<uint64_t>(data, uint64_t(size));
            uint64_t width = (sample[31] & 4 ? 2 : 1) * (sample[31] & 2 ? 2 : 1);
            SampleSpan span { little_endian(sample + 16, 4), little_endian(sample + 20, 4),
                little_endian(sample + 24, 4) };
            if (!span.cut_to(stored / width))
                sample[31] &= ~1;
            put_little_endian(sample + 16, span.length);
            put_little_endian(sample + 20, span.loop_begin);
            put_little_endian(sample + 24, span.loop_end);
            put_little_endian(sample + 32, usual_sample_rate(little_endian(sample + 32, 4)));
        }
    }

} // namespace

void mend(char* text, long size)
{
    mend_zero_tempo(text, size);
    auto* image = reinterpret_cast<unsigned char*>(text);
    mend_xm(image, size);
    mend_it_samples(image, size);
    mend_s3m_samples(image, size);
}

// DUMB's IT reader writes a report file into the working directory when one row holds
// two events for the same channel. No tracker writes such a row; the IT reader is not
// offered that file.
bool it_repeats_a_channel(const char* text, long size)
{
    const auto* image = reinterpret_cast<const unsigned char*>(text);
    if (size < 0xC0 || std::memcmp(image, "IMPM", 4) != 0)
        return false;
    auto word = [image](long at) { return long(image[at]) | long(image[at + 1]) << 8; };
    long orders = word(0x20), instruments = word(0x22), samples = word(0x24), patterns = word(0x26);
    long table = 0xC0 + orders + 4 * (instruments + samples);
    for (long p = 0; p < patterns && table + 4 * p + 4 <= size; ++p) {
        long offset = word(table + 4 * p) | word(table + 4 * p + 2) << 16;
        if (offset == 0 || offset > size - 8)
            continue;
        // DUMB reads the stated length of packed data whatever the row count says.
        long at = offset + 8, end = std::min(size, at + word(offset));
        unsigned char last_mask[64] = {};
        uint64_t seen = 0;
        while (at < end) {
            unsigned char variable = image[at++];
            if (variable == 0) {
                seen = 0;
                continue;
            }
            int channel = (variable - 1) & 63;
            // The channel byte alone makes an event, even one whose mask lies past the end.
            if (seen & (uint64_t(1) << channel))
                return true;
            seen |= uint64_t(1) << channel;
            if (variable & 128) {
                if (at >= end)
                    break;
                last_mask[channel] = image[at++];
            }
            unsigned mask = last_mask[channel];
            at += (mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1) + ((mask & 8) ? 2 : 0);
        }
    }
    return false;
}

} // namespace z200
