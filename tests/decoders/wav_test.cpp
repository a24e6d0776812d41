// The WAV decoder through its plug-in: header and chunk handling, arithmetic, layouts.
#include "decoder_fixture.h"

namespace {

using namespace dectest;

TEST(Wav, SixteenBitStereoDurationSeekAndPosition)
{
    // One second of silence: 44100 frames of 4 bytes. Its header takes 44 bytes, which is where
    // open leaves the stream.
    Decoder d(wav_kind, wav(2, 44100, 16, Bytes(176400)));
    ASSERT_EQ(d.open(), 1);
    EXPECT_EQ(d.stream.position, 44);
    EXPECT_EQ(d.info(INFO_DURATION), 1000);
    EXPECT_EQ(d.info(INFO_POSITION), 0);
    EXPECT_EQ(d.seek(1000), 1);
    // 44 + 176400, the end of the data, so the read that follows finds nothing.
    EXPECT_EQ(d.stream.position, 176444);
    EXPECT_EQ(d.info(INFO_POSITION), 1000);
    EXPECT_TRUE(d.read(64).empty());
    // No wrap-around far beyond the data.
    EXPECT_EQ(d.seek(60000), 1);
    // The seek is not clamped to the data: 44 + 60 * 176400. It reports success, and reading there
    // yields no samples until another seek comes back.
    EXPECT_EQ(d.stream.position, 10584044);
    EXPECT_TRUE(d.read(64).empty());
    EXPECT_EQ(d.seek(500), 1);
    // Half a second is left, 88200 bytes. The count is in samples over both channels, not in
    // frames.
    EXPECT_EQ(d.read_all().size(), 44100u);
}

TEST(Wav, SeekLandsOnAWholeFrame)
{
    // 5 ms of 16-bit stereo at 44100 Hz is 220.5 frames: the seek takes the frame start.
    struct Case {
        uint32_t channels, bits, ms;
        int64_t offset;
    } cases[] = { { 2, 16, 5, 44 + 880 }, { 1, 16, 5, 44 + 440 }, { 1, 24, 7, 44 + 924 },
        { 2, 16, 500, 44 + 88200 } };
    for (const Case& c : cases) {
        Decoder d(wav_kind, wav(c.channels, 44100, c.bits, Bytes(200000)));
        ASSERT_EQ(d.open(), 1);
        d.seek(c.ms);
        EXPECT_EQ(d.stream.position, c.offset) << c.channels << "x" << c.bits << " " << c.ms;
    }
}

TEST(Wav, DeclaredDataSizeBoundsDurationAndReading)
{
    // Larger than the stream: the stream decides. Smaller: the header decides, and the
    // trailing bytes (another chunk) are not sound.
    Decoder longer(wav_kind, wav(1, 1000, 16, Bytes(2000), 1, 4000));
    ASSERT_EQ(longer.open(), 1);
    EXPECT_EQ(longer.info(INFO_DURATION), 1000);
    EXPECT_EQ(longer.read_all().size(), 1000u);

    // 1000 bytes of sound and then a 12-byte LIST chunk. The declared 1000 bytes end the sound at
    // 500 samples, although the read asks for 4000 and the stream has more bytes.
    Bytes data = Builder().fill(1000).text("LIST").le32(4).text("INFO");
    Decoder shorter(wav_kind, wav(1, 1000, 16, data, 1, 1000));
    ASSERT_EQ(shorter.open(), 1);
    EXPECT_EQ(shorter.info(INFO_DURATION), 500);
    EXPECT_EQ(shorter.read(4000).size(), 500u);
    EXPECT_TRUE(shorter.read(4000).empty());
}

TEST(Wav, FmtIdWithAnyFourthByteIsAccepted)
{
    // Offset 15 is the space that ends "fmt ", so the match may rest on the first three letters
    // alone.
    Decoder d(wav_kind, with_byte(wav(1, 8000, 16, Bytes(16)), 15, 'X'));
    EXPECT_EQ(d.open(), 1);
}

TEST(Wav, OtherLayoutsAreFoundByWalkingTheChunks)
{
    // The extremes and the smallest step, 32767, -32768 and 1, show at once if the data start is
    // off by a byte or more.
    Bytes samples = Builder().le16(0x7FFF).le16(0x8000).le16(1);
    // The usual 16 bytes and a 2-byte extension size of zero. Cases that want the short form cut
    // it to 16.
    Bytes fmt18 = Builder().le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16).le16(0);
    Bytes list = Builder().text("INFOISFT").le32(1).text("x").fill(1); // 13 bytes and a pad
    // The RIFF size is 0 in these files, so opening must not depend on it. LIST declares 13 bytes
    // and JUNK 3, both odd: the walk has to step over the pad byte too or it misses the next chunk
    // id. The id3 chunk after the data must not be read as samples.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        { "18-byte fmt",
            Builder()
                .text("RIFF")
                .le32(0)
                .text("WAVEfmt ")
                .le32(18)
                .raw(fmt18)
                .text("data")
                .le32(6)
                .raw(samples) },
        { "LIST before data",
            Builder()
                .text("RIFF")
                .le32(0)
                .text("WAVEfmt ")
                .le32(16)
                .raw(cut(fmt18, 16))
                .text("LIST")
                .le32(13)
                .raw(list)
                .text("data")
                .le32(6)
                .raw(samples) },
        { "JUNK before fmt",
            Builder()
                .text("RIFF")
                .le32(0)
                .text("WAVEJUNK")
                .le32(3)
                .fill(4)
                .text("fmt ")
                .le32(16)
                .raw(cut(fmt18, 16))
                .text("data")
                .le32(6)
                .raw(samples)
                .text("id3 ")
                .le32(2)
                .fill(2) },
    };
    for (const Case& c : cases) {
        Decoder d(wav_kind, c.bytes);
        ASSERT_EQ(d.open(), 1) << c.what;
        // 3 / 8000 s is 0.375 ms, which rounds down to 0.
        EXPECT_EQ(d.info(INFO_DURATION), 0) << c.what; // 3 samples at 8000 Hz
        std::vector<float> out = d.read_all();
        ASSERT_EQ(out.size(), 3u) << c.what;
        EXPECT_EQ(out[0], 1.0f) << c.what;
        // -32768 / 32767: the divisor is the positive limit, so the lowest sample lies slightly
        // below -1 and is not clamped.
        EXPECT_EQ(out[1], -1.0000305f) << c.what;
        EXPECT_EQ(out[2], scale_16) << c.what;
        // Seeking to 0 has to return to the data start the walk found, which is not 44 in these
        // files.
        d.seek(0);
        EXPECT_EQ(d.read_all().size(), 3u) << c.what;
    }
}

TEST(Wav, SampleLayouts)
{
    // Four-bit samples take the high nibble first and are offset by 8: 0x0F gives (0 - 8) / 8 = -1
    // and (15 - 8) / 8 = 0.875. Eight-bit PCM is unsigned around 128; the wider integers are
    // signed and little-endian. For 32 bits both limits give exactly 1 in size, because 2147483647
    // rounds to 2^31 as a float. Float data opens and plays but reports SAMPLE_UNKNOWN.
    struct Case {
        uint32_t tag, bits;
        Bytes data;
        std::vector<float> expected;
        int32_t code;
    } cases[] = {
        { 1, 4, { 0x0F, 0xF0, 0x88 }, { -1.0f, 0.875f, 0.875f, -1.0f, 0.0f, 0.0f }, SAMPLE_PCM4 },
        { 1, 8, { 128, 0, 255 }, { 0.0f, -128 * scale_8, 1.0f }, SAMPLE_U8 },
        { 1, 16, { 0x00, 0x80, 0xFF, 0x7F }, { -1.0000305f, 1.0f }, SAMPLE_S16 },
        { 1, 24, { 0x80, 0, 0, 0xFF, 0xFF, 0x7F, 0, 0, 0x80 },
            { 128.0f / 8388607, 1.0f, -1.0000001f }, SAMPLE_S24 },
        { 1, 32, { 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F }, { -1.0f, 1.0f }, SAMPLE_S32 },
        { 3, 32, { 0, 0, 0xC0, 0x3E, 0, 0, 0x80, 0xBF }, { 0.375f, -1.0f }, SAMPLE_UNKNOWN },
        { 3, 64, { 0, 0, 0, 0, 0, 0, 0xD8, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF }, { 0.375f, -1.0f },
            SAMPLE_UNKNOWN },
        { 6, 8, { 0xD5, 0x2A }, { 8 * scale_16, -32256 * scale_16 }, SAMPLE_ALAW },
        { 7, 8, { 0xFF, 0x80 }, { 0.0f, 32124 * scale_16 }, SAMPLE_ULAW },
    };
    for (const Case& c : cases) {
        Decoder d(wav_kind, wav(1, 8000, c.bits, c.data, c.tag));
        ASSERT_EQ(d.open(), 1) << c.tag << "/" << c.bits;
        EXPECT_EQ(d.info(INFO_SAMPLE_FORMAT), c.code) << c.bits;
        // Asks for more than the data holds, so the size check below also shows that nothing is
        // added.
        std::vector<float> out = d.read(64);
        ASSERT_EQ(out.size(), c.expected.size()) << c.tag << "/" << c.bits;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(same_bits(out[i], c.expected[i]))
                << c.tag << "/" << c.bits << " #" << i << ": " << out[i];
    }
}

TEST(Wav, FourBitReadsWholeBytes)
{
    Decoder d(wav_kind, wav(1, 8000, 4, { 0x0F, 0xF0, 0x12 }));
    ASSERT_EQ(d.open(), 1);
    // Five samples would need two and a half bytes; the read stops at two bytes, so the stream
    // stands at 44 + 2.
    EXPECT_EQ(d.read(5).size(), 4u);
    EXPECT_EQ(d.stream.position, 46);
}

TEST(Wav, FourBitOneSampleAtATime)
{
    // Odd requests never answer 0 before the end, and no nibble is lost.
    Decoder d(wav_kind, wav(1, 8000, 4, { 0x0F, 0xF0, 0x8A }));
    ASSERT_EQ(d.open(), 1);
    std::vector<float> got;
    // Three bytes hold six samples. The third request has to return fewer than the three it asks
    // for: with three, the fourth would take the last sample and the fifth would come back empty.
    for (int32_t count : { 1, 1, 3, 1, 5 }) {
        std::vector<float> part = d.read(count);
        ASSERT_FALSE(part.empty()) << got.size();
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, (std::vector<float> { -1.0f, 0.875f, 0.875f, -1.0f, 0.0f, 0.25f }));
    EXPECT_TRUE(d.read(1).empty());
    d.seek(0);
    EXPECT_EQ(d.read(1), std::vector<float> { -1.0f });
    // The read of one sample used half of the first byte. The seek must drop the other half, or
    // the next read would begin with 0.875.
    d.seek(0);
    EXPECT_EQ(d.read(2), (std::vector<float> { -1.0f, 0.875f }));
}

TEST(Wav, UncommonIntegerDepthOpensAndPlaysEmpty)
{
    // 12-bit PCM is not refused: it opens and reports its bit rate, 192000, but has no sample code
    // and gives no samples.
    Decoder d(wav_kind, wav(2, 8000, 12, Bytes(300)));
    ASSERT_EQ(d.open(), 1);
    EXPECT_TRUE(d.read(10).empty());
    EXPECT_EQ(d.info(INFO_SAMPLE_FORMAT), SAMPLE_UNKNOWN);
    EXPECT_EQ(d.info(INFO_BIT_RATE), 2 * 8000 * 12);
}

// Builds a mono 8000 Hz file whose fmt chunk has 40 bytes: the 16 usual ones, the extension size,
// and 22 bytes of extension, being 2 for the valid bits, 4 for the channel mask and 16 for the
// GUID. The subformat is the first two bytes of that GUID. Changing guid_last makes the GUID a
// different one while the subformat stays valid.
Bytes extensible(uint16_t subformat, uint16_t bits, const Bytes& data, uint8_t guid_last = 0x71)
{
    return Builder()
        .text("RIFF")
        .le32(0)
        .text("WAVEfmt ")
        .le32(40)
        .le16(0xFFFE)
        .le16(1)
        .le32(8000)
        .le32(8000 * bits / 8)
        .le16(bits / 8)
        .le16(bits)
        .le16(22)
        .le16(bits)
        .le32(4)
        .le16(subformat)
        .raw({ 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            guid_last })
        .text("data")
        .le32(uint32_t(data.size()))
        .raw(data);
}

TEST(Wav, ExtensibleFormatUsesItsSubFormat)
{
    Decoder pcm16(wav_kind, extensible(1, 16, { 0xFF, 0x7F }));
    ASSERT_EQ(pcm16.open(), 1);
    // The outer tag is 0xFFFE in both files, so the sample code and the floats can come only from
    // the subformat.
    EXPECT_EQ(pcm16.info(INFO_SAMPLE_FORMAT), SAMPLE_S16);
    EXPECT_EQ(pcm16.read(8), std::vector<float> { 1.0f });

    Decoder float32(wav_kind, extensible(3, 32, { 0, 0, 0x80, 0x3F }));
    ASSERT_EQ(float32.open(), 1);
    EXPECT_EQ(float32.read(8), std::vector<float> { 1.0f });
}

TEST(Wav, RefusedHeaders)
{
    Bytes data(64, 0x55);
    // Zero channels, rate or bits would leave a zero frame size or byte rate to divide by. The
    // 40-byte cut ends after the "data" id and before its size. The 60-byte cut ends right after
    // the extensible fmt chunk: 12 bytes of RIFF header, 8 of chunk header and 40 of fmt.
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        { "RIFX", with_byte(wav(1, 8000, 16, data), 3, 'X') },
        { "WAVf", with_byte(wav(1, 8000, 16, data), 11, 'f') },
        { "no fmt", with_byte(wav(1, 8000, 16, data), 12, 'g') },
        { "IMA ADPCM", wav(1, 8000, 4, data, 0x11) },
        { "MS ADPCM", wav(1, 8000, 4, data, 2) },
        { "MPEG layer 3", wav(1, 8000, 0, data, 0x55) },
        { "float 16", wav(1, 8000, 16, data, 3) },
        { "mu-law 16", wav(1, 8000, 16, data, 7) },
        { "extensible, unknown GUID", extensible(1, 16, data, 0x72) },
        { "extensible ADPCM", extensible(2, 16, data) },
        { "zero channels", wav(0, 8000, 16, data) },
        { "zero rate", wav(1, 0, 16, data) },
        { "zero bits", wav(1, 8000, 0, data) },
        { "short stream", cut(wav(1, 8000, 16, data), 40) },
        { "no data chunk", cut(extensible(1, 16, data), 60) },
    };
    for (const Case& c : cases) {
        Decoder d(wav_kind, c.bytes);
        // A start other than 0 shows that a refused open puts the stream back at 0, and did not
        // merely leave it alone.
        d.stream.position = 17;
        EXPECT_EQ(d.open(), 0) << c.what;
        EXPECT_EQ(d.stream.position, 0) << c.what;
        // The answers are not checked: the queries have to return even though no format was
        // accepted.
        for (int32_t key : { INFO_POSITION, INFO_DURATION, INFO_BIT_RATE, INFO_SAMPLE_FORMAT })
            d.info(key);
    }
}

} // namespace
