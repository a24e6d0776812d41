// Shared by the decoder suites: byte builders for small fixtures and a decoder object
// opened on a memory stream through the loaded plug-in, as a host drives it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "zplugin.h"

namespace dectest {

using Bytes = std::vector<uint8_t>;

inline constexpr float scale_16 = 1.0f / 32767;
inline constexpr float scale_8 = 1.0f / 127;

// Appends fields to a byte vector.
struct Builder {
    Bytes bytes;
    Builder& text(const char* t)
    {
        bytes.insert(bytes.end(), t, t + std::strlen(t));
        return *this;
    }
    Builder& raw(const Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Builder& fill(size_t n, uint8_t value = 0)
    {
        bytes.insert(bytes.end(), n, value);
        return *this;
    }
    Builder& le16(uint32_t v) { return raw({ uint8_t(v), uint8_t(v >> 8) }); }
    Builder& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Builder& be16(uint32_t v) { return raw({ uint8_t(v >> 8), uint8_t(v) }); }
    Builder& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    operator Bytes() const { return bytes; }
};

inline Bytes with_byte(Bytes b, size_t at, uint8_t value)
{
    b.at(at) = value;
    return b;
}

inline Bytes cut(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}

// The canonical 44-byte WAV header followed by `data`.
inline Bytes wav(uint32_t channels, uint32_t rate, uint32_t bits, const Bytes& data,
    uint32_t tag = 1, int64_t declared = -1)
{
    uint32_t align = channels * bits / 8;
    return Builder()
        .text("RIFF")
        .le32(uint32_t(36 + data.size()))
        .text("WAVEfmt ")
        .le32(16)
        .le16(tag)
        .le16(channels)
        .le32(rate)
        .le32(rate * align)
        .le16(align)
        .le16(bits)
        .text("data")
        .le32(declared < 0 ? uint32_t(data.size()) : uint32_t(declared))
        .raw(data);
}

// An AU stream: header, annotation up to `data_offset`, then `data`.
inline Bytes au(uint32_t encoding, uint32_t rate, uint32_t channels, const Bytes& data,
    uint32_t data_offset = 24, int64_t declared = -1)
{
    Builder b;
    b.be32(0x2E736E64).be32(data_offset);
    b.be32(declared < 0 ? uint32_t(data.size()) : uint32_t(declared));
    b.be32(encoding).be32(rate).be32(channels);
    b.fill(data_offset > 24 ? data_offset - 24 : 0, 'a');
    return b.raw(data);
}

// 80-bit extended bytes of a whole-Hz rate.
inline Bytes extended(uint32_t rate)
{
    int top = 31;
    while (top > 0 && !(rate >> top))
        --top;
    uint32_t exponent = 16383 + top;
    uint32_t mantissa = rate << (31 - top);
    return Builder().be16(exponent).be32(mantissa).be32(0);
}

inline Bytes chunk_be(const char* id, const Bytes& body)
{
    Builder b;
    b.text(id).be32(uint32_t(body.size())).raw(body);
    if (body.size() % 2)
        b.fill(1);
    return b;
}

inline Bytes comm(int16_t channels, int16_t bits, uint32_t rate)
{
    return chunk_be("COMM",
        Builder().be16(uint16_t(channels)).be32(0).be16(uint16_t(bits)).raw(extended(rate)));
}

inline Bytes ssnd(const Bytes& data)
{
    return chunk_be("SSND", Builder().be32(0).be32(0).raw(data));
}

// FORM/AIFF around the given chunks.
inline Bytes aiff(const std::vector<Bytes>& chunks, const char* form_type = "AIFF")
{
    Builder body;
    body.text(form_type);
    for (const Bytes& c : chunks)
        body.raw(c);
    return Builder().text("FORM").be32(uint32_t(body.bytes.size())).raw(body.bytes);
}

// A loaded decoder plug-in and its creator, kept for the whole test program.
struct LoadedDecoder {
    explicit LoadedDecoder(const std::string& name)
        : plugin(name)
        , creator(static_cast<zdecreator*>(plugin.entry()->creator))
    {
    }
    ~LoadedDecoder() { creator->release(); }
    testhost::LoadedPlugin plugin;
    zdecreator* creator;
};

inline zdecreator* creator(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<LoadedDecoder>> loaded;
    auto& slot = loaded[name];
    if (!slot)
        slot = std::make_unique<LoadedDecoder>(name);
    return slot->creator;
}

// The three decoders by plug-in name and format id.
struct DecoderKind {
    const char* plugin;
    int32_t format_id;
};
inline constexpr DecoderKind wav_kind { "zwav", FORMAT_WAV };
inline constexpr DecoderKind au_kind { "zau", FORMAT_AU };
inline constexpr DecoderKind aiff_kind { "zaiff", FORMAT_AIFF };

// A decoder object on a memory stream, destroyed with the wrapper.
class Decoder : public testhost::StreamedDecoder {
public:
    Decoder(const DecoderKind& kind, Bytes bytes)
        : StreamedDecoder(creator(kind.plugin)->create_by_id(kind.format_id, 0), std::move(bytes))
    {
    }

    // One read call of `count` samples.
    std::vector<float> read(int32_t count)
    {
        std::vector<float> out(count > 0 ? size_t(count) : 0);
        int32_t n = object->read(object, out.data(), count);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, std::max(count, 0));
        out.resize(size_t(std::max(n, 0)));
        return out;
    }

    // Everything up to the first read that answers 0, in blocks of `block` samples.
    std::vector<float> read_all(int32_t block = 509)
    {
        std::vector<float> all;
        for (int guard = 0; guard < 1000000; ++guard) {
            std::vector<float> part = read(block);
            if (part.empty())
                break;
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
};

inline bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace dectest
