// The shared PCM arithmetic where a plug-in test cannot reach every value.
#include <gtest/gtest.h>

#include "pcm.h"

namespace {

TEST(PcmConversion, TwentyFourBitEqualsTheFloatDivisionForEveryValue)
{
    for (int32_t v = -8388608; v < 8388608; ++v) {
        float expected = float(v) / 8388607.0f;
        float got = pcm::from_s24(v);
        if (std::memcmp(&expected, &got, sizeof got) != 0)
            FAIL() << v << ": " << got << " instead of " << expected;
    }
}

TEST(PcmArithmetic, MillisecondsAndBytes)
{
    PcmFormat format { 16, 2, 44100, 0 };
    EXPECT_EQ(pcm::ms_from_bytes(176400, 2, 44100, 16), 1000u);
    EXPECT_EQ(pcm::ms_from_bytes(176400, 0, 44100, 16), 0u);
    EXPECT_EQ(pcm::ms_from_bytes(uint64_t(1) << 40, 1, 1, 8), uint32_t((uint64_t(1) << 40) * 1000));
    EXPECT_EQ(pcm::bytes_from_ms(60000, 44, format, 16), 10584044u);
    // Saturates instead of wrapping for absurd formats.
    PcmFormat huge { 16, 65535, int32_t(0xFFFFFFFF), 0 };
    EXPECT_EQ(pcm::bytes_from_ms(0xFFFFFFFF, 44, huge, 65535), UINT64_MAX);
    EXPECT_EQ(pcm::playable_bytes(100, 44, 1000), 100u);
    EXPECT_EQ(pcm::playable_bytes(2000, 44, 1000), 956u);
    EXPECT_EQ(pcm::playable_bytes(0, 44, 1000), 956u);
    EXPECT_EQ(pcm::playable_bytes(0xFFFFFFFF, 44, 1000), 956u);
    EXPECT_EQ(pcm::playable_bytes(10, 2000, 1000), 0u);
}

} // namespace
