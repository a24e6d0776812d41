// The AIFF decoder through its plug-in: chunk walk, rate conversion, arithmetic.
#include "decoder_fixture.h"

namespace {

using namespace dectest;

TEST(Aiff, SixteenBitStereoOffsetsDurationAndSeek)
{
    // 176400 bytes at 4 per frame are 44100 frames, exactly 1000 ms.
    Decoder d(aiff_kind, aiff({ comm(2, 16, 44100), ssnd(Bytes(176400)) }));
    ASSERT_EQ(d.open(), 1);
    // 12 bytes of FORM header, 26 of COMM (8 + 18) and 16 of SSND up to its data (8 + 8) give 54.
    EXPECT_EQ(d.stream.position, 54);
    EXPECT_EQ(d.info(INFO_DURATION), 1000);
    EXPECT_EQ(d.info(INFO_SAMPLE_FORMAT), 16);
    EXPECT_EQ(d.info(INFO_POSITION), 0);
    d.seek(500);
    // 500 ms are 22050 frames or 88200 bytes, counted from the data at 54.
    EXPECT_EQ(d.stream.position, 88254);
    // The position answer follows reads, not seeks.
    EXPECT_EQ(d.info(INFO_POSITION), 0);
    EXPECT_EQ(d.read(2).size(), 2u);
    EXPECT_EQ(d.info(INFO_POSITION), 500);
    // Of 88200 samples the seek passed over 44100 and the read above took 2.
    EXPECT_EQ(d.read_all().size(), 44098u);
    EXPECT_EQ(d.info(INFO_POSITION), 1000);
}

TEST(Aiff, ChunkOrderAndUnknownChunks)
{
    Bytes data = Builder().be16(0x7FFF).be16(0x8000);
    Bytes name = chunk_be("NAME", Builder().text("odd")); // 3 bytes and a pad byte
    Bytes anno = chunk_be("ANNO", Builder().text("made by hand!"));
    struct Case {
        const char* what;
        Bytes bytes;
        // Where the first sample byte lies. An odd chunk adds a pad byte its size does not count:
        // the NAME case gives 12 + 26 + (8 + 3 + 1) + 16 = 66, and the COMM of 21 bytes gives 12 +
        // (8 + 21 + 1) + 16 = 58.
        int64_t data_offset;
    } cases[] = {
        { "SSND before COMM", aiff({ ssnd(data), comm(1, 16, 8000) }), 28 },
        { "odd NAME between", aiff({ comm(1, 16, 8000), name, ssnd(data) }), 66 },
        { "odd ANNO first", aiff({ anno, comm(1, 16, 8000), ssnd(data), name }), 76 },
        { "COMM of 21 bytes",
            aiff({ chunk_be("COMM", Builder().be16(1).be32(0).be16(16).raw(extended(8000)).fill(3)),
                ssnd(data) }),
            58 },
    };
    for (const Case& c : cases) {
        Decoder d(aiff_kind, c.bytes);
        ASSERT_EQ(d.open(), 1) << c.what;
        // Holds for SSND before COMM too, so open has to come back to the sound data after walking
        // on to COMM.
        EXPECT_EQ(d.stream.position, c.data_offset) << c.what;
        EXPECT_EQ(d.info(INFO_SAMPLE_RATE), 8000) << c.what;
        EXPECT_EQ(d.info(INFO_CHANNELS), 1) << c.what;
        EXPECT_EQ(d.read_all(), (std::vector<float> { 1.0f, -1.0000305f })) << c.what;
    }
}

TEST(Aiff, ShortCommIsSkipped)
{
    // 2 + 4 + 2 + 9 = 17 bytes, one short of a full COMM.
    Bytes comm17 = chunk_be("COMM", Builder().be16(1).be32(0).be16(8).raw(cut(extended(8000), 9)));
    Decoder d(aiff_kind, aiff({ comm17, ssnd(Bytes(40)) }));
    ASSERT_EQ(d.open(), 1);
    // These values cannot come from the chunk, which says 8000 Hz, one channel and 8 bits; they
    // are what a decoder reports without a usable COMM.
    EXPECT_EQ(d.info(INFO_SAMPLE_RATE), 44100);
    EXPECT_EQ(d.info(INFO_CHANNELS), 2);
    EXPECT_EQ(d.info(INFO_SAMPLE_FORMAT), 2);
    EXPECT_TRUE(d.read(10).empty());
}

TEST(Aiff, NoSoundDataPlaysEmpty)
{
    // A comment chunk after COMM leaves the walk short of the stream's end.
    Decoder d(aiff_kind, aiff({ comm(2, 16, 44100), chunk_be("COMT", Bytes(400, 7)) }));
    ASSERT_EQ(d.open(), 1);
    EXPECT_EQ(d.info(INFO_DURATION), 0);
    EXPECT_TRUE(d.read(10).empty());
    EXPECT_EQ(d.info(INFO_POSITION), 0);
}

TEST(Aiff, RateConversion)
{
    // The first two bytes, less 16383, give the power of two of the leading mantissa bit. 0x400B
    // gives 12, so 0xFA00 (64000) is shifted right by 15 - 12 = 3 to 8000; 0x400D gives 14, so
    // 0xAC45 (44101) is halved to 22050.5.
    struct Case {
        Bytes extended;
        int32_t rate;
    } cases[] = {
        { { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 }, 44100 },
        { { 0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0 }, 8000 },
        { { 0x3F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0 }, 1 },
        { { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0x80, 0, 0, 0 }, 44100 }, // low mantissa bytes unused
        { { 0x40, 0x0F, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 }, 88200 },
        { { 0x40, 0x0D, 0xAC, 0x45, 0, 0, 0, 0, 0, 0 }, 22051 }, // 22050.5 rounds up
    };
    for (const Case& c : cases) {
        Bytes body = Builder().be16(1).be32(0).be16(16).raw(c.extended);
        Decoder d(aiff_kind, aiff({ chunk_be("COMM", body), ssnd(Bytes(4)) }));
        ASSERT_EQ(d.open(), 1);
        EXPECT_EQ(d.info(INFO_SAMPLE_RATE), c.rate);
    }
}

TEST(Aiff, SampleConversions)
{
    // The divisor is the largest positive value, so the most negative sample goes slightly past
    // -1: -32768 / 32767 is -1.0000305. At 32 bits the excess is lost in a float and the result is
    // -1.0.
    struct Case {
        int16_t bits;
        Bytes data;
        std::vector<float> expected;
    } cases[] = {
        { 8, { 0x80, 0x7F, 0x00 }, { -128 * scale_8, 1.0f, 0.0f } },
        { 16, { 0x80, 0x00, 0x7F, 0xFF }, { -1.0000305f, 1.0f } },
        { 24, { 0x80, 0, 0, 0x7F, 0xFF, 0xFF, 0, 0, 0x80 },
            { -1.0000001f, 1.0f, 128.0f / 8388607 } },
        { 32, { 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF }, { -1.0f, 1.0f } },
    };
    for (const Case& c : cases) {
        Decoder d(aiff_kind, aiff({ comm(1, c.bits, 8000), ssnd(c.data) }));
        ASSERT_EQ(d.open(), 1);
        std::vector<float> out = d.read(64);
        ASSERT_EQ(out.size(), c.expected.size()) << c.bits;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(same_bits(out[i], c.expected[i])) << c.bits << " #" << i << ": " << out[i];
    }
}

TEST(Aiff, ShortReadReturnsWholeSamples)
{
    // The stream ends inside the third sample; the SSND size claims more.
    Bytes file = aiff({ comm(1, 16, 8000), ssnd(Bytes(6)) });
    // Five of six sound bytes remain: two samples are returned and the odd byte is not handed out.
    file.resize(file.size() - 1);
    Decoder d(aiff_kind, file);
    ASSERT_EQ(d.open(), 1);
    EXPECT_EQ(d.read(3).size(), 2u);
    EXPECT_TRUE(d.read(3).empty());
}

TEST(Aiff, WalkAlwaysEnds)
{
    Bytes data(8, 0x11);
    struct Case {
        const char* what;
        Bytes bytes;
        // Whether sound data is reached; open succeeds either way, and the 8 data bytes are 4
        // samples of 16 bits. A bad size before SSND ends the walk there, while an SSND size past
        // the end still plays what the stream holds.
        bool plays;
    } cases[] = {
        // Size -8 would seek back onto the same chunk header for ever.
        { "size -8", aiff({ Builder().text("LOOP").be32(0xFFFFFFF8), ssnd(data) }), false },
        { "negative size", aiff({ Builder().text("NAME").be32(0x80000000), ssnd(data) }), false },
        { "size past the end",
            aiff({ comm(1, 16, 8000), Builder().text("NAME").be32(0x7FFFFFFF), ssnd(data) }),
            false },
        { "SSND size past the end",
            aiff({ comm(1, 16, 8000),
                Builder().text("SSND").be32(0x7FFFFFF0).be32(0).be32(0).raw(data) }),
            true },
        { "chunk header cut short", Builder().raw(aiff({ comm(1, 16, 8000) })).text("SS"), false },
    };
    for (const Case& c : cases) {
        Decoder d(aiff_kind, c.bytes);
        ASSERT_EQ(d.open(), 1) << c.what;
        EXPECT_LT(d.stream.calls.size(), 40u) << c.what;
        EXPECT_EQ(d.read_all().size(), c.plays ? 4u : 0u) << c.what;
    }
}

TEST(Aiff, RefusedHeaders)
{
    // The cut file is one byte short of the 12-byte FORM header.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        { "AIFC", aiff({ comm(1, 16, 8000), ssnd(Bytes(4)) }, "AIFC") },
        { "RIFF", with_byte(aiff({ comm(1, 16, 8000), ssnd(Bytes(4)) }), 0, 'R') },
        { "11 bytes", cut(aiff({}), 11) },
        { "zero channels", aiff({ comm(0, 16, 8000), ssnd(Bytes(4)) }) },
        { "negative channels", aiff({ comm(-2, 16, 8000), ssnd(Bytes(4)) }) },
        { "zero bits", aiff({ comm(1, 0, 8000), ssnd(Bytes(4)) }) },
        { "zero rate",
            aiff({ chunk_be("COMM", Builder().be16(1).be32(0).be16(16).fill(10)),
                ssnd(Bytes(4)) }) },
    };
    for (const Case& c : cases) {
        Decoder d(aiff_kind, c.bytes);
        EXPECT_EQ(d.open(), 0) << c.what;
        // The answers are not compared; the queries only have to return, even with a zero rate,
        // channel count or sample width that could end up as a divisor.
        for (int32_t key : { INFO_POSITION, INFO_DURATION, INFO_BIT_RATE })
            d.info(key);
    }
}

} // namespace
