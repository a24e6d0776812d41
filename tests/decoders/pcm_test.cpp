// The shared PCM arithmetic where a plug-in test cannot reach every value.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "pcm.h"

namespace {

// The sweep covers the whole signed 24-bit range. Both float(v) and 8388607 are exact in a float,
// so the division is the one step that rounds, and it rounds once. The lowest value gives -8388608
// / 8388607, just below -1.
TEST(PcmConversion, TwentyFourBitEqualsTheFloatDivisionForEveryValue)
{
    for (int32_t v = -8388608; v < 8388608; ++v) {
        float expected = float(v) / 8388607.0f;
        float got = pcm::from_s24(v);
        // Comparing bits also catches a zero of the wrong sign, which == would accept.
        if (std::memcmp(&expected, &got, sizeof got) != 0)
            FAIL() << v << ": " << got << " instead of " << expected;
    }
}

// Every 24-bit value, stored in both byte orders, through each conversion path this
// processor can run: the same floats as the division, in every build.
TEST(PcmConversion, TwentyFourBitPathsAgreeForEveryValue)
{
    constexpr size_t count = size_t(1) << 24;
    // Both inputs carry convert_slack bytes beyond the last sample, so the end of the samples is
    // not the end of the buffer.
    std::vector<uint8_t> little(3 * count + pcm::convert_slack),
        big(3 * count + pcm::convert_slack);
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = uint32_t(i);
        little[3 * i] = uint8_t(v);
        little[3 * i + 1] = uint8_t(v >> 8);
        little[3 * i + 2] = uint8_t(v >> 16);
        big[3 * i] = uint8_t(v >> 16);
        big[3 * i + 1] = uint8_t(v >> 8);
        big[3 * i + 2] = uint8_t(v);
    }
    std::vector<float> expected(count);
    // Shifting up by 8 and back down as a signed value extends the sign of bit 23: 0xFFFFFF
    // becomes -1 and 0x800000 becomes -8388608.
    for (size_t i = 0; i < count; ++i)
        expected[i] = float(int32_t(uint32_t(i) << 8) >> 8) / 8388607.0f;

    struct Path {
        const char* name;
        pcm::Vectors vectors;
        // False where the processor lacks the instructions; running that path there would stop the
        // test with an illegal instruction.
        bool runs;
    };
    const Path paths[]
        = { { "scalar", pcm::Vectors::none, true },
#if PCM_X86_VECTORS
              { "ssse3", pcm::Vectors::ssse3, __builtin_cpu_supports("ssse3") != 0 },
              { "avx2", pcm::Vectors::avx2, __builtin_cpu_supports("avx2") != 0 },
#endif
          };
    std::vector<float> got(count);
    auto check = [&](const char* name, bool big_endian, auto convert) {
        // Two calls, the first of an odd length, so that each vector loop leaves a tail.
        const uint8_t* bytes = big_endian ? big.data() : little.data();
        convert(bytes, got.data(), count - 7);
        // Takes up where the first call stopped: 7 samples, starting 3 bytes per sample into the
        // input.
        convert(bytes + 3 * (count - 7), got.data() + count - 7, size_t(7));
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), count * sizeof(float)), 0)
            << name << (big_endian ? " big-endian" : " little-endian");
    };
    for (const Path& path : paths) {
        if (!path.runs)
            continue;
        check(path.name, false, [&](const uint8_t* in, float* out, size_t n) {
            pcm::convert_s24<std::endian::little>(in, out, n, path.vectors);
        });
        check(path.name, true, [&](const uint8_t* in, float* out, size_t n) {
            pcm::convert_s24<std::endian::big>(in, out, n, path.vectors);
        });
    }
    // No Vectors argument here: convert picks its own path from the layout, and must still give
    // the same bits.
    check("convert", false, [](const uint8_t* in, float* out, size_t n) {
        pcm::convert(pcm::Layout::s24le, in, out, n);
    });
    check("convert", true, [](const uint8_t* in, float* out, size_t n) {
        pcm::convert(pcm::Layout::s24be, in, out, n);
    });
}

// G.711 bytes expanded by the vector loop's arithmetic give the tables' floats.
TEST(PcmConversion, G711ByArithmeticEqualsTheTables)
{
    std::vector<uint8_t> bytes(256 * 3);
    // 7 shares no factor with 256, so 256 steps in a row meet each byte value once. The 768 bytes
    // hold each value three times, at places 256 apart, with neighbours that are not in plain
    // counting order.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    std::vector<float> got(bytes.size());
    for (auto [layout, table] : { std::pair { pcm::Layout::mulaw, &pcm::mulaw_table },
             std::pair { pcm::Layout::alaw, &pcm::alaw_table } }) {
        pcm::convert(layout, bytes.data(), got.data(), bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>((*table)[bytes[i]]))
                << "byte " << int(bytes[i]);
    }
}

TEST(PcmArithmetic, MillisecondsAndBytes)
{
    PcmFormat format { 16, 2, 44100, 0 };
    // 44100 frames of 4 bytes are 176400 bytes a second.
    EXPECT_EQ(pcm::ms_from_bytes(176400, 2, 44100, 16), 1000u);
    // Zero channels make the byte rate zero; the answer is 0 and not a division by zero.
    EXPECT_EQ(pcm::ms_from_bytes(176400, 0, 44100, 16), 0u);
    // At one byte a second the true answer is 2^40 * 1000 ms. The result keeps the low 32 bits,
    // which are 0 here, so this one wraps, unlike bytes_from_ms below.
    EXPECT_EQ(pcm::ms_from_bytes(uint64_t(1) << 40, 1, 1, 8), uint32_t((uint64_t(1) << 40) * 1000));
    // 60 seconds of 176400 bytes, plus the 44 bytes before the data.
    EXPECT_EQ(pcm::bytes_from_ms(60000, 44, format, 16), 10584044u);
    // Saturates instead of wrapping for absurd formats.
    PcmFormat huge { 16, 65535, int32_t(0xFFFFFFFF), 0 };
    EXPECT_EQ(pcm::bytes_from_ms(0xFFFFFFFF, 44, huge, 65535), UINT64_MAX);
    // Arguments are the declared size, the data offset and the stream length. A declared size that
    // fits is kept; one that is zero or too large becomes what is left, 1000 - 44 = 956. An offset
    // beyond the stream leaves 0, so the subtraction must not wrap.
    EXPECT_EQ(pcm::playable_bytes(100, 44, 1000), 100u);
    EXPECT_EQ(pcm::playable_bytes(2000, 44, 1000), 956u);
    EXPECT_EQ(pcm::playable_bytes(0, 44, 1000), 956u);
    EXPECT_EQ(pcm::playable_bytes(0xFFFFFFFF, 44, 1000), 956u);
    EXPECT_EQ(pcm::playable_bytes(10, 2000, 1000), 0u);
}

} // namespace
