// The AU decoder through its plug-in: header handling, arithmetic, conversions.
#include "decoder_fixture.h"

namespace {

using namespace dectest;

// Each case builds an AU image in memory from an encoding number, sample rate, channel count and
// data bytes, plus a data offset and a declared size where these matter. A Decoder runs the
// plug-in over that image, and open comes before any read or seek. The checks then compare
// reported values, delivered float samples and the position of the underlying stream, so header
// parsing, byte accounting and sample scaling are covered together.
TEST(Au, SixteenBitStereoDurationSeekAndPosition)
{
    Decoder d(au_kind, au(3, 44100, 2, Bytes(176400)));
    ASSERT_EQ(d.open(), 1);
    EXPECT_EQ(d.info(INFO_DURATION), 1000);
    EXPECT_EQ(d.info(INFO_BIT_RATE), 44100 * 2 * 16);
    EXPECT_EQ(d.info(INFO_SAMPLE_FORMAT), SAMPLE_S16);
    EXPECT_EQ(d.info(INFO_POSITION), 0);
    EXPECT_EQ(d.seek(500), 1);
    // Half a second is 500 * 176400 / 1000 = 88200 bytes, and the 24-byte header comes on top.
    EXPECT_EQ(d.stream.position, 88224);
    EXPECT_EQ(d.info(INFO_POSITION), 500);
    // The count is in samples, not frames: the remaining 88200 bytes are 44100 two-byte samples
    // over both channels.
    EXPECT_EQ(d.read_all().size(), 44100u);
    EXPECT_EQ(d.info(INFO_POSITION), 1000);
    EXPECT_TRUE(d.read(100).empty());
}

TEST(Au, MulawMonoDurationAndBitRate)
{
    Decoder d(au_kind, au(1, 8000, 1, Bytes(8000, 0xFF)));
    ASSERT_EQ(d.open(), 1);
    EXPECT_EQ(d.info(INFO_DURATION), 1000);
    // The rate is counted at 16 bits a sample, although the duration above counts one stored byte
    // a sample.
    EXPECT_EQ(d.info(INFO_BIT_RATE), 8000 * 1 * 16);
    EXPECT_EQ(d.info(INFO_SAMPLE_FORMAT), SAMPLE_ULAW);
}

TEST(Au, UnknownOrUnfittingSizeRunsToTheEndOfTheStream)
{
    // 992 bytes of 16-bit mono at 496 Hz last 1000 ms.
    for (uint32_t declared : { 0xFFFFFFFFu, 0u, 5000u }) {
        Decoder d(au_kind, au(3, 496, 1, Bytes(992), 32, declared));
        // Confirms the premise: 32 bytes before the data plus 992 of data, so a declared 5000
        // cannot fit.
        ASSERT_EQ(d.stream.bytes.size(), 1024u);
        ASSERT_EQ(d.open(), 1);
        EXPECT_EQ(d.info(INFO_DURATION), 1000) << declared;
        EXPECT_EQ(d.read_all().size(), 496u) << declared;
    }
}

TEST(Au, AnnotationIsSkippedAndReadingStartsAtTheDataOffset)
{
    Decoder d(au_kind, au(2, 8000, 1, { 0x7F, 0x80 }, 40));
    ASSERT_EQ(d.open(), 1);
    // Open itself must move past the 16 bytes between the fixed header and the data.
    EXPECT_EQ(d.stream.position, 40);
    std::vector<float> out = d.read(2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -128 * scale_8);
}

TEST(Au, RefusedHeaders)
{
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        { "data offset 23", au(3, 8000, 1, Bytes(8), 23) },
        { "encoding 6", au(6, 8000, 1, Bytes(8)) },
        { "wrong signature", with_byte(au(3, 8000, 1, Bytes(8)), 3, 'D') },
        { "zero channels", au(3, 8000, 0, Bytes(8)) },
        { "zero rate", au(3, 0, 1, Bytes(8)) },
        // Fewer than 24 header bytes: nothing stale may stand in for the missing words.
        { "cut after 22 bytes", cut(au(3, 8000, 2, {}), 22) },
        { "empty stream", {} },
    };
    for (const Case& c : cases) {
        Decoder d(au_kind, c.bytes);
        EXPECT_EQ(d.open(), 0) << c.what;
        // A refused open must leave no read function behind.
        EXPECT_EQ(d.object->read, nullptr) << c.what;
        // The values are ignored; the queries only have to return after a refused open.
        for (int32_t key : { INFO_POSITION, INFO_DURATION, INFO_BIT_RATE })
            d.info(key);
    }
}

TEST(Au, OpenWithAnUnknownEncodingKeepsTheHeaderValues)
{
    Decoder d(au_kind, au(6, 8000, 1, Bytes(8000)));
    EXPECT_EQ(d.open(), 0);
    EXPECT_EQ(d.info(INFO_SAMPLE_RATE), 8000);
    EXPECT_EQ(d.info(INFO_CHANNELS), 1);
    EXPECT_EQ(d.info(INFO_SAMPLE_FORMAT), SAMPLE_UNKNOWN);
}

TEST(Au, SampleConversions)
{
    // Full scale is the positive peak, so the 16-bit minimum gives -32768 / 32767, just below -1.
    // A-law has no zero: its smallest values are 8 and -8.
    struct Case {
        uint32_t encoding;
        Bytes data;
        float expected;
    } cases[] = {
        { 1, { 0xFF }, 0.0f },
        { 1, { 0x00 }, -32124 * scale_16 },
        { 1, { 0x80 }, 32124 * scale_16 },
        { 27, { 0xD5 }, 8 * scale_16 },
        { 27, { 0x55 }, -8 * scale_16 },
        { 27, { 0x2A }, -32256 * scale_16 },
        { 2, { 0x80 }, -128 * scale_8 },
        { 2, { 0x7F }, 1.0f },
        { 3, { 0x80, 0x00 }, -1.0000305f },
        { 3, { 0x7F, 0xFF }, 1.0f },
    };
    for (const Case& c : cases) {
        Decoder d(au_kind, au(c.encoding, 8000, 1, c.data));
        ASSERT_EQ(d.open(), 1);
        // Asks for more than the single sample present, so a short read is checked too.
        std::vector<float> out = d.read(4);
        ASSERT_EQ(out.size(), 1u) << c.encoding;
        EXPECT_TRUE(same_bits(out[0], c.expected)) << c.encoding << ": " << out[0];
    }
}

TEST(Au, ExpansionsAreSymmetricAndBounded)
{
    // Every mu-law and A-law byte: the sign bit mirrors the value, the peak bounds it.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[size_t(i)] = uint8_t(i);
    for (uint32_t encoding : { 1u, 27u }) {
        Decoder d(au_kind, au(encoding, 8000, 1, all));
        ASSERT_EQ(d.open(), 1);
        std::vector<float> out = d.read(256);
        ASSERT_EQ(out.size(), 256u);
        float peak = encoding == 1 ? 32124 * scale_16 : 32256 * scale_16;
        // Bytes i and i + 128 differ only in the top bit. The peak is tested on the lower half
        // alone, since equality with the negated partner carries it to the upper half.
        for (int i = 0; i < 128; ++i) {
            EXPECT_EQ(out[size_t(i)], -out[size_t(i) + 128]) << encoding << " byte " << i;
            EXPECT_LE(std::fabs(out[size_t(i)]), peak);
        }
    }
}

TEST(Au, ZeroCountAndOddTail)
{
    // The unknown size lets the five appended bytes count as data.
    Decoder d(au_kind, Builder().raw(au(3, 8000, 1, {}, 24, 0xFFFFFFFF)).raw({ 1, 2, 3, 4, 5 }));
    ASSERT_EQ(d.open(), 1);
    size_t calls = d.stream.calls.size();
    uint32_t position = uint32_t(d.info(INFO_POSITION));
    EXPECT_TRUE(d.read(0).empty());
    EXPECT_TRUE(d.read(-3).empty());
    // Neither the empty reads nor the position query may touch the stream.
    EXPECT_EQ(d.stream.calls.size(), calls);
    EXPECT_EQ(uint32_t(d.info(INFO_POSITION)), position);
    // Five bytes left hold two whole 16-bit samples.
    EXPECT_EQ(d.read(3).size(), 2u);
    // The fifth byte is half a sample and is never delivered.
    EXPECT_TRUE(d.read(3).empty());
}

} // namespace
