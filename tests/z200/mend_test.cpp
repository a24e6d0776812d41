// The repairs of module images, byte by byte, without DUMB: what each one rewrites,
// that a well-formed module comes through unchanged, and that a cut image is never
// read or written past its end.
#include <gtest/gtest.h>

#include <memory>

#include "mend.h"
#include "module_writer.h"

namespace {

using modwriter::Kind;

constexpr Kind kKinds[] = { Kind::mod, Kind::s3m, Kind::xm, Kind::it };

uint32_t get32(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[at + size_t(i)];
    return value;
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Mends a copy held in a buffer of exactly its size, so that ASan sees any overrun.
std::vector<uint8_t> mended(const std::vector<uint8_t>& bytes)
{
    auto image = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.get());
    z200::mend(image.get(), long(bytes.size()));
    return { image.get(), image.get() + bytes.size() };
}

bool repeats(const std::vector<uint8_t>& bytes)
{
    auto image = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.get());
    return z200::it_repeats_a_channel(image.get(), long(bytes.size()));
}

// Where each writer puts its one sample header.
size_t xm_sample(const std::vector<uint8_t>& bytes, const modwriter::Song& song)
{
    return bytes.size() - song.sample.size() - 40;
}
size_t it_sample(const std::vector<uint8_t>& bytes, const modwriter::Song& song)
{
    return bytes[0xC0 + song.orders.size() + 1];
}
size_t s3m_sample(const std::vector<uint8_t>& bytes)
{
    return 16 * size_t(bytes[0x60 + 4]);
}

TEST(Z200Mend, WellFormedModulesComeThroughUnchanged)
{
    for (Kind kind : kKinds) {
        std::vector<uint8_t> bytes = modwriter::write(kind, modwriter::basic_song());
        EXPECT_EQ(mended(bytes), bytes) << modwriter::kind_name(kind);
    }
}

// A tempo of 0 (or an XM's 256, whose high byte DUMB drops) becomes 125.
TEST(Z200Mend, ZeroTempoBecomesTheUsualTempo)
{
    struct Case {
        Kind kind;
        int tempo;
        size_t at;
        int expected;
    } cases[] = { { Kind::xm, 0, 78, 125 }, { Kind::xm, 256, 78, 125 }, { Kind::xm, 130, 78, 130 },
        { Kind::it, 0, 0x33, 125 }, { Kind::it, 90, 0x33, 90 }, { Kind::s3m, 0, 50, 125 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(modwriter::kind_name(c.kind)) + " " + std::to_string(c.tempo));
        modwriter::Song song = modwriter::basic_song();
        song.tempo = c.tempo;
        std::vector<uint8_t> out = mended(modwriter::write(c.kind, song));
        EXPECT_EQ(out[c.at], c.expected);
        if (c.kind == Kind::xm) {
            EXPECT_EQ(out[c.at + 1], 0);
        }
    }
}

// An unpacked XM cell without a note is packed to the same five bytes; cells with a
// note, and packed ones, stay.
TEST(Z200Mend, EmptyUnpackedXmCellsArePacked)
{
    modwriter::Song song = modwriter::basic_song();
    for (auto& pattern : song.patterns)
        pattern.cells.clear(); // every cell one packed byte, 0x80
    std::vector<uint8_t> bytes = modwriter::write_xm(song);
    constexpr size_t data = 60 + 276 + 9;
    const uint8_t cells[] = { 0, 1, 0, 0, 0, 49, 1, 0, 0, 0 };
    std::copy(std::begin(cells), std::end(cells), bytes.begin() + data);
    std::vector<uint8_t> expected = bytes;
    expected[data] = 0x80 | 0x1E;
    EXPECT_EQ(mended(bytes), expected);
}

// Lengths are cut to the bytes left in the file, loops into the sample; a loop left
// empty is switched off; rates come into what a tracker offers.
TEST(Z200Mend, SampleHeadersAreCutToTheFile)
{
    modwriter::Song song = modwriter::basic_song();
    const uint32_t stored = uint32_t(song.sample.size());
    {
        SCOPED_TRACE("xm");
        std::vector<uint8_t> bytes = modwriter::write_xm(song);
        size_t at = xm_sample(bytes, song);
        put32(bytes, at, 0x7FFFFFFF);
        put32(bytes, at + 4, stored + 10); // loop begins past the data
        std::vector<uint8_t> out = mended(bytes);
        EXPECT_EQ(get32(out, at), stored);
        EXPECT_EQ(get32(out, at + 4), stored);
        EXPECT_EQ(get32(out, at + 8), 0u);
        EXPECT_EQ(out[at + 14] & 3, 0) << "loop off";
    }
    for (uint32_t rate : { 0u, 1600000000u }) {
        SCOPED_TRACE("it rate " + std::to_string(rate));
        std::vector<uint8_t> bytes = modwriter::write_it(song);
        size_t at = it_sample(bytes, song);
        put32(bytes, at + 0x30, 0x7FFFFFFF);
        put32(bytes, at + 0x38, 0x7FFFFFF0);
        put32(bytes, at + 0x3C, rate);
        std::vector<uint8_t> out = mended(bytes);
        EXPECT_EQ(get32(out, at + 0x30), stored);
        EXPECT_EQ(get32(out, at + 0x38), stored);
        EXPECT_EQ(get32(out, at + 0x3C), rate == 0 ? 8363u : 9999999u);
        EXPECT_EQ(out[at + 0x12] & 0x10, 0x10) << "loop kept";
    }
    {
        SCOPED_TRACE("s3m");
        std::vector<uint8_t> bytes = modwriter::write_s3m(song);
        size_t at = s3m_sample(bytes);
        put32(bytes, at + 16, 0x7FFFFFFF);
        put32(bytes, at + 20, 0x7FFFFFF0);
        put32(bytes, at + 24, 0x7FFFFFFF);
        put32(bytes, at + 32, 0);
        std::vector<uint8_t> out = mended(bytes);
        EXPECT_EQ(get32(out, at + 16), stored);
        EXPECT_EQ(get32(out, at + 20), stored);
        EXPECT_EQ(get32(out, at + 24), stored);
        EXPECT_EQ(out[at + 31] & 1, 0) << "loop off";
        EXPECT_EQ(get32(out, at + 32), 8363u);
    }
}

// DUMB ends the process on a compressed stereo IT sample: it loses its "present" flag.
TEST(Z200Mend, CompressedStereoItSampleIsDropped)
{
    modwriter::Song song = modwriter::basic_song();
    std::vector<uint8_t> bytes = modwriter::write_it(song);
    size_t flags = it_sample(bytes, song) + 0x12;
    for (uint8_t kind : { 4, 8, 4 | 8 }) {
        std::vector<uint8_t> cut = bytes;
        cut[flags] |= kind;
        EXPECT_EQ(mended(cut)[flags] & 1, kind == (4 | 8) ? 0 : 1) << int(kind);
    }
}

TEST(Z200Mend, ItRowRepeatingAChannelIsFound)
{
    modwriter::Song song = modwriter::basic_song();
    song.patterns[0].cells.push_back({ 0, 1, 50, 1, modwriter::Effect::none, 0 });
    std::vector<uint8_t> bytes = modwriter::write_it(song);
    // The first pattern starts with the events of channels 1 and 2.
    size_t table = 0xC0 + song.orders.size() + 1 + 4;
    size_t first = size_t(bytes[table]) | size_t(bytes[table + 1]) << 8;
    ASSERT_EQ(bytes[first + 8 + 4], 0x82);
    EXPECT_FALSE(repeats(bytes));
    bytes[first + 8 + 4] = 0x81;
    EXPECT_TRUE(repeats(bytes));
    // Only the stated length of packed data counts; the repeated channel byte counts as
    // the last byte there, its mask past the end.
    bytes[first + 1] = 0;
    for (uint8_t length : { 4, 5 }) {
        bytes[first] = length;
        EXPECT_EQ(repeats(bytes), length == 5) << int(length);
    }
    EXPECT_FALSE(repeats(modwriter::write_xm(song)));
}

// Every cut of every kind, headers included, in an exact-size buffer.
TEST(Z200Mend, CutImagesStayInside)
{
    for (Kind kind : kKinds) {
        std::vector<uint8_t> bytes = modwriter::write(kind, modwriter::basic_song());
        for (size_t keep = 0; keep <= bytes.size(); ++keep) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(keep));
            mended(cut);
            repeats(cut);
        }
    }
}

} // namespace
