// Writes small, valid MOD, S3M, XM and IT modules from one format-neutral description:
// one short looped 8-bit sample, a few patterns of notes and effects, and the order list.
// Used by the module decoder's tests, benchmark and fuzz seeds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace modwriter {

// Turns one Song description into the bytes of a MOD, S3M, XM or IT module. A caller fills a Song,
// or takes basic_song, and hands it to write, which picks the writer for the Kind. Each writer
// appends header, patterns and sample data to a detail::Bytes; the S3M, XM and IT writers also
// reserve zeroed length or offset fields and patch them once the positions are known. Cells are
// looked up by cell_at, and their effects become format numbers in mod_effect or it_effect.
// nominal_ms walks the same description without writing anything, to say how long it should play.
enum class Effect { none, speed, tempo, jump, pattern_break };

// Cells are sparse and may stand in any order. Keep one per row and channel: the writers take the
// first match from cell_at, while nominal_ms applies the effects of every cell on the row.
struct Cell {
    int row = 0;
    int channel = 0;
    int note = 0; // 0: none; otherwise 60 is middle C (C-5), 24 to 95 in every format
    int sample = 0; // 1-based, 0: none
    Effect effect = Effect::none;
    int param = 0; // speed, tempo or target order; a pattern break always goes to row 0
};

struct Pattern {
    int rows = 16; // MOD and S3M patterns hold 64 rows; a shorter one gets a break
    std::vector<Cell> cells;
};

struct Song {
    int channels = 4; // MOD: always 4
    int speed = 3; // ticks per row
    int tempo = 125; // beats per minute: a tick lasts 2.5 / tempo seconds
    // Each entry indexes patterns and is not checked, so it must be below patterns.size(). It is
    // also written as a single byte.
    std::vector<int> orders;
    std::vector<Pattern> patterns;
    std::vector<int8_t> sample; // played in a loop
};

// A square-ish wave of 32 samples.
inline std::vector<int8_t> wave_sample()
{
    std::vector<int8_t> wave(32);
    // One full sine cycle, so the loop closes without a step: entry 8 is 100, entry 24 is -100,
    // and entry 31 leads back to the 0 of entry 0. The peak of 100 stays inside int8_t.
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = int8_t(std::lround(100 * std::sin(2 * M_PI * double(i) / double(wave.size()))));
    return wave;
}

// A pattern with a note every four rows on the first channel.
inline Pattern note_pattern(int rows, int first_note)
{
    Pattern pattern;
    pattern.rows = rows;
    // The note climbs a semitone every four rows and wraps after twelve: with 16 rows from 48 the
    // notes are 48, 49, 50 and 51 on rows 0, 4, 8 and 12.
    for (int row = 0; row < rows; row += 4)
        pattern.cells.push_back({ row, 0, first_note + (row / 4) % 12, 1, Effect::none, 0 });
    return pattern;
}

// Three orders of 16 rows that play to the end of the order list.
inline Song basic_song()
{
    // Speed 3 and tempo 125 stay at their defaults, so a row lasts 3 * 2500 / 125 = 60 ms and the
    // 48 rows give 2880 ms in nominal_ms.
    Song song;
    song.orders = { 0, 1, 2 };
    song.patterns = { note_pattern(16, 48), note_pattern(16, 55), note_pattern(16, 60) };
    song.sample = wave_sample();
    return song;
}

// How long the song plays before it would loop back or stops on speed 0, in ms, by the
// effects the description uses.
inline double nominal_ms(const Song& song, bool speed_zero_stops)
{
    double ms = 0;
    int speed = song.speed, tempo = song.tempo;
    // Marks positions in the order list, not patterns: a pattern listed twice counts twice, while
    // a jump back to a position already played ends the walk.
    std::vector<bool> played(song.orders.size(), false);
    size_t order = 0;
    while (order < song.orders.size() && !played[order]) {
        played[order] = true;
        const Pattern& pattern = song.patterns[size_t(song.orders[order])];
        // A pattern break leaves this value alone and so goes on to the following order; only a
        // jump replaces it. A target past the end of the list ends the song.
        size_t next = order + 1;
        for (int row = 0; row < pattern.rows; ++row) {
            bool leave = false;
            for (const Cell& cell : pattern.cells) {
                if (cell.row != row)
                    continue;
                if (cell.effect == Effect::speed) {
                    // Returns before the row's own time is added. When speed 0 does not stop the
                    // song, it is ignored and the earlier speed stays.
                    if (cell.param == 0 && speed_zero_stops)
                        return ms;
                    if (cell.param > 0)
                        speed = cell.param;
                } else if (cell.effect == Effect::tempo) {
                    tempo = cell.param;
                } else if (cell.effect == Effect::jump) {
                    next = size_t(cell.param);
                    leave = true;
                } else if (cell.effect == Effect::pattern_break) {
                    leave = true;
                }
            }
            // Added after the row's cells are read, so a new speed or tempo already counts for its
            // own row, and a row that leaves the pattern still counts in full. The tempo must not
            // be 0.
            ms += speed * 2500.0 / tempo;
            if (leave)
                break;
        }
        order = next;
    }
    return ms;
}

namespace detail {

    // A growing buffer, little-endian except for be16. The put methods overwrite bytes that are
    // already there, so a placeholder of the same width has to be appended first.
    class Bytes {
    public:
        std::vector<uint8_t> data;

        size_t size() const { return data.size(); }
        void u8(int v) { data.push_back(uint8_t(v)); }
        void le16(int v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
        void le32(uint32_t v) { le16(int(v & 0xFFFF)), le16(int(v >> 16)); }
        void be16(int v) { u8((v >> 8) & 0xFF), u8(v & 0xFF); }
        void text(const std::string& s, size_t width)
        {
            // Cuts or zero-fills to exactly width bytes, which keeps the fields after it at their
            // fixed offsets: "wave" in 22 bytes is followed by 18 zeros. A string that fills the
            // width gets no terminator.
            for (size_t i = 0; i < width; ++i)
                u8(i < s.size() ? s[i] : 0);
        }
        void zeros(size_t n) { data.insert(data.end(), n, 0); }
        // The outer remainder makes an aligned size add nothing: at size 100, align(16) adds 12
        // bytes, at 112 it adds none.
        void align(size_t to) { zeros((to - size() % to) % to); }
        void put16(size_t at, int v)
        {
            data[at] = uint8_t(v & 0xFF), data[at + 1] = uint8_t(v >> 8);
        }
        void put32(size_t at, uint32_t v)
        {
            put16(at, int(v & 0xFFFF)), put16(at + 2, int(v >> 16));
        }
    };

    // A pattern's cell at (row, channel), or null.
    inline const Cell* cell_at(const Pattern& pattern, int row, int channel)
    {
        // The first match wins, so a second cell at the same place is never written. The pointer
        // goes into pattern.cells and is valid only until that vector changes.
        for (const Cell& cell : pattern.cells)
            if (cell.row == row && cell.channel == channel)
                return &cell;
        return nullptr;
    }

    // MOD and S3M patterns are 64 rows: a shorter one ends with a pattern break on its last
    // row, in the last channel, unless that row already leaves the pattern.
    inline Pattern padded_to_64(const Pattern& pattern, int channels)
    {
        Pattern padded = pattern;
        padded.rows = 64;
        if (pattern.rows >= 64)
            return padded;
        // For a 16-row pattern with 4 channels this is row 15, and the break goes to channel 3.
        // Rows 16 to 63 stay empty and are not played.
        int last = pattern.rows - 1;
        for (const Cell& cell : pattern.cells)
            if (cell.row == last
                && (cell.effect == Effect::jump || cell.effect == Effect::pattern_break))
                return padded;
        // A note already in that place takes the break into its free effect field; a separate cell
        // behind it would be hidden from cell_at.
        for (Cell& cell : padded.cells)
            if (cell.row == last && cell.channel == channels - 1 && cell.effect == Effect::none) {
                cell.effect = Effect::pattern_break;
                return padded;
            }
        padded.cells.push_back({ last, channels - 1, 0, 0, Effect::pattern_break, 0 });
        return padded;
    }

    // Effect letters as numbers: MOD and XM share one numbering, S3M and IT another.
    inline void mod_effect(const Cell& cell, int& effect, int& param)
    {
        effect = 0, param = 0;
        switch (cell.effect) {
        case Effect::none:
            break;
        case Effect::speed:
            effect = 0xF, param = cell.param;
            break;
        case Effect::tempo:
            // Speed and tempo share effect 0xF, and the player tells them apart by value: below 32
            // is a speed, from 32 up a tempo. The lower limit keeps a small tempo from being read
            // as a speed; speeds must stay below 32.
            effect = 0xF, param = std::max(cell.param, 32);
            break;
        case Effect::jump:
            effect = 0xB, param = cell.param;
            break;
        case Effect::pattern_break:
            effect = 0xD, param = 0;
            break;
        }
    }

    inline void it_effect(const Cell& cell, int& command, int& param)
    {
        // The command is the letter's place in the alphabet, A being 1 and T being 20. 0 means no
        // effect, and the S3M and IT writers then leave the effect bytes out.
        command = 0, param = 0;
        switch (cell.effect) {
        case Effect::none:
            break;
        case Effect::speed:
            command = 1, param = cell.param;
            break; // A
        case Effect::jump:
            command = 2, param = cell.param;
            break; // B
        case Effect::pattern_break:
            command = 3, param = 0;
            break; // C
        case Effect::tempo:
            command = 20, param = cell.param;
            break; // T
        }
    }

} // namespace detail

inline std::vector<uint8_t> write_mod(const Song& song)
{
    detail::Bytes out;
    out.text("orvex mod", 20);
    // MOD headers count the sample in 16-bit words, so an odd last byte is dropped: 33 samples
    // become 32, written as length 16.
    size_t length = song.sample.size() & ~size_t(1);
    for (int s = 0; s < 31; ++s) {
        out.text(s == 0 ? "wave" : "", 22);
        out.be16(s == 0 ? int(length / 2) : 0);
        out.u8(0); // finetune
        out.u8(s == 0 ? 64 : 0); // volume
        out.be16(0); // repeat start
        out.be16(s == 0 ? int(length / 2) : 1); // repeat length
    }
    out.u8(int(song.orders.size()));
    out.u8(127);
    for (size_t i = 0; i < 128; ++i)
        out.u8(i < song.orders.size() ? song.orders[i] : 0);
    out.text("M.K.", 4);
    // A MOD has no speed or tempo field: the first pattern sets them where they differ
    // from the 6 and 125 every player starts with.
    std::vector<Pattern> patterns = song.patterns;
    if (!song.orders.empty()) {
        // Changes the local copy, so the caller's song stays as it was. This has to come before
        // the patterns are padded and written below.
        Pattern& first = patterns[size_t(song.orders[0])];
        int channel = 3;
        for (int value : { song.speed, song.tempo }) {
            // The channel number tells which value is in hand: 3 for speed, then 2 for tempo. An
            // occupied cell is kept and the setting is left out, so row 0 of these channels must
            // be free in the first pattern when the song needs them.
            if (value == (channel == 3 ? 6 : 125) || detail::cell_at(first, 0, channel)) {
                --channel;
                continue;
            }
            first.cells.push_back(
                { 0, channel, 0, 0, channel == 3 ? Effect::speed : Effect::tempo, value });
            --channel;
        }
    }
    for (const Pattern& source : patterns) {
        Pattern pattern = detail::padded_to_64(source, 4);
        for (int row = 0; row < 64; ++row)
            for (int channel = 0; channel < 4; ++channel) {
                const Cell* cell = detail::cell_at(pattern, row, channel);
                int period = 0, sample = 0, effect = 0, param = 0;
                if (cell != nullptr) {
                    // Note 60 has period 428 and each octave up halves it: 72 gives 214, 48 gives
                    // 856. The lowest note, 24, gives 3424, which still fits the 12 bits of the
                    // field.
                    if (cell->note > 0)
                        period = int(std::lround(428.0 * std::pow(2.0, (60 - cell->note) / 12.0)));
                    sample = cell->sample;
                    detail::mod_effect(*cell, effect, param);
                }
                // The sample number is split over bytes 0 and 2. Sample 1 with period 428 (0x1AC)
                // and speed 3 becomes 01 AC 1F 03.
                out.u8((sample & 0xF0) | ((period >> 8) & 0x0F));
                out.u8(period & 0xFF);
                out.u8(((sample & 0x0F) << 4) | effect);
                out.u8(param);
            }
    }
    for (size_t i = 0; i < length; ++i)
        out.u8(uint8_t(song.sample[i]));
    return out.data;
}

inline std::vector<uint8_t> write_s3m(const Song& song)
{
    detail::Bytes out;
    // The S3M order count is kept even: three orders become four, the spare one filled with the
    // end marker 255.
    size_t orders = (song.orders.size() + 1) & ~size_t(1);
    out.text("orvex s3m", 28);
    out.u8(0x1A), out.u8(16), out.le16(0);
    out.le16(int(orders)), out.le16(1), out.le16(int(song.patterns.size()));
    out.le16(0), out.le16(0x1320), out.le16(2); // flags, tracker, unsigned samples
    out.text("SCRM", 4);
    out.u8(64), out.u8(song.speed), out.u8(song.tempo), out.u8(0xB0), out.u8(0), out.u8(0);
    out.zeros(8), out.le16(0);
    // Even channels take the left numbers from 0 and odd ones the right numbers from 8, so four
    // channels give 0, 8, 1, 9. Unused channels are 255.
    for (int c = 0; c < 32; ++c)
        out.u8(c < song.channels ? (c % 2 == 0 ? c / 2 : 8 + c / 2) : 255);
    for (size_t i = 0; i < orders; ++i)
        out.u8(i < song.orders.size() ? song.orders[i] : 255);
    size_t instrument_pointer = out.size();
    out.le16(0);
    size_t pattern_pointers = out.size();
    for (size_t i = 0; i < song.patterns.size(); ++i)
        out.le16(0);

    out.align(16);
    // S3M pointers count units of 16 bytes, so whatever they point to must be aligned first. With
    // basic_song the tables end at byte 108, the instrument starts at 112 and the pointer is 7.
    out.put16(instrument_pointer, int(out.size() / 16));
    size_t instrument = out.size();
    out.u8(1), out.text("wave.raw", 12), out.u8(0), out.le16(0);
    out.le32(uint32_t(song.sample.size())), out.le32(0), out.le32(uint32_t(song.sample.size()));
    out.u8(64), out.u8(0), out.u8(0), out.u8(1); // volume, reserved, unpacked, looped
    out.le32(8363), out.zeros(12), out.text("wave", 28), out.text("SCRS", 4);

    for (size_t p = 0; p < song.patterns.size(); ++p) {
        out.align(16);
        out.put16(pattern_pointers + 2 * p, int(out.size() / 16));
        Pattern pattern = detail::padded_to_64(song.patterns[p], song.channels);
        size_t start = out.size();
        out.le16(0);
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < song.channels; ++channel) {
                const Cell* cell = detail::cell_at(pattern, row, channel);
                if (cell == nullptr)
                    continue;
                int command = 0, param = 0;
                detail::it_effect(*cell, command, param);
                bool note = cell->note > 0 || cell->sample > 0;
                // An empty cell must be skipped: on channel 0 its flag byte would be 0, which ends
                // the row.
                if (!note && command == 0)
                    continue;
                out.u8(channel | (note ? 32 : 0) | (command ? 128 : 0));
                if (note) {
                    // The octave is in the high nibble and the semitone in the low one, so 60
                    // becomes 0x50. 255 means no note, for a cell that only names a sample.
                    out.u8(cell->note > 0 ? ((cell->note / 12) << 4) | (cell->note % 12) : 255);
                    out.u8(cell->sample);
                }
                if (command)
                    out.u8(command), out.u8(param);
            }
            out.u8(0);
        }
        // Here the stored length includes its own two bytes, unlike in XM and IT.
        out.put16(start, int(out.size() - start));
    }

    out.align(16);
    uint32_t data = uint32_t(out.size() / 16);
    // The sample's position is a 24-bit count of 16-byte units, stored high byte first and then
    // the low word. Offset 13 is just past the type byte and the 12-byte file name.
    out.data[instrument + 13] = uint8_t(data >> 16);
    out.put16(instrument + 14, int(data & 0xFFFF));
    // Flipping the top bit turns signed into unsigned samples, as the header declares: 0 becomes
    // 128 and -100 becomes 28.
    for (int8_t v : song.sample)
        out.u8(uint8_t(v) ^ 0x80);
    return out.data;
}

inline std::vector<uint8_t> write_xm(const Song& song)
{
    detail::Bytes out;
    out.text("Extended Module: ", 17);
    out.text("orvex xm", 20);
    out.u8(0x1A);
    out.text("orvex", 20);
    out.le16(0x0104);
    // The header size counts from this field on: 4 bytes for itself, 16 for the eight words and
    // 256 for the order table.
    out.le32(276);
    out.le16(int(song.orders.size())), out.le16(0), out.le16(song.channels);
    out.le16(int(song.patterns.size())), out.le16(1), out.le16(1); // instruments, linear
    out.le16(song.speed), out.le16(song.tempo);
    for (size_t i = 0; i < 256; ++i)
        out.u8(i < song.orders.size() ? song.orders[i] : 0);

    // Packed cells, as trackers write them: a flag byte, then only the fields present.
    for (const Pattern& pattern : song.patterns) {
        out.le32(9), out.u8(0), out.le16(pattern.rows);
        size_t size_at = out.size();
        out.le16(0);
        size_t start = out.size();
        for (int row = 0; row < pattern.rows; ++row)
            for (int channel = 0; channel < song.channels; ++channel) {
                const Cell* cell = detail::cell_at(pattern, row, channel);
                int effect = 0, param = 0, flags = 0;
                if (cell != nullptr) {
                    detail::mod_effect(*cell, effect, param);
                    flags = (cell->note > 0 ? 1 : 0) | (cell->sample > 0 ? 2 : 0)
                        | (cell->effect != Effect::none ? 8 | 16 : 0);
                }
                // XM cells carry no channel number, so even an empty one needs its byte, 0x80, to
                // keep the later cells in their channels.
                out.u8(0x80 | flags);
                if (flags & 1)
                    out.u8(cell->note + 1);
                if (flags & 2)
                    out.u8(cell->sample);
                if (flags & 8)
                    out.u8(effect), out.u8(param);
            }
        out.put16(size_at, int(out.size() - start));
    }

    // One instrument with one sample; the header is the usual 263 bytes.
    size_t start = out.size();
    out.le32(263), out.text("wave", 22), out.u8(0), out.le16(1);
    out.le32(40), out.zeros(96 + 48 + 48), out.zeros(6 + 2 + 2 + 4), out.le16(0), out.le16(0);
    // Fills up to the size announced above. The subtraction is unsigned, so the fields before it
    // must not grow past 263 bytes.
    out.zeros(263 - (out.size() - start));
    out.le32(uint32_t(song.sample.size())), out.le32(0), out.le32(uint32_t(song.sample.size()));
    out.u8(64), out.u8(0), out.u8(1), out.u8(128), out.u8(0), out.u8(0);
    out.text("wave", 22);
    int8_t previous = 0;
    for (int8_t v : song.sample) {
        // XM stores differences between samples: 0, 20, 38 is written as 0, 20, 18. A step too big
        // for a byte wraps, and wraps back when the reader adds it up.
        out.u8(uint8_t(v - previous));
        previous = v;
    }
    return out.data;
}

inline std::vector<uint8_t> write_it(const Song& song)
{
    detail::Bytes out;
    out.text("IMPM", 4);
    out.text("orvex it", 26);
    out.le16(0x1004);
    size_t orders = song.orders.size() + 1; // with the end marker
    out.le16(int(orders)), out.le16(0), out.le16(1), out.le16(int(song.patterns.size()));
    out.le16(0x0214), out.le16(0x0214), out.le16(0x0009), out.le16(0); // stereo, linear
    out.u8(128), out.u8(48), out.u8(song.speed), out.u8(song.tempo), out.u8(128), out.u8(0);
    out.le16(0), out.le32(0), out.le32(0);
    for (int c = 0; c < 64; ++c)
        out.u8(c < song.channels ? 32 : 32 | 128);
    for (int c = 0; c < 64; ++c)
        out.u8(64);
    for (int order : song.orders)
        out.u8(order);
    out.u8(255);
    size_t sample_pointer = out.size();
    out.le32(0);
    size_t pattern_pointers = out.size();
    for (size_t i = 0; i < song.patterns.size(); ++i)
        out.le32(0);

    // IT pointers are plain byte offsets from the start of the file, so nothing needs aligning
    // here.
    out.put32(sample_pointer, uint32_t(out.size()));
    size_t sample = out.size();
    out.text("IMPS", 4), out.text("wave.raw", 12), out.u8(0);
    out.u8(64), out.u8(0x11), out.u8(64); // global volume, present and looped, volume
    out.text("wave", 26), out.u8(1), out.u8(0); // signed samples, no default pan
    out.le32(uint32_t(song.sample.size())), out.le32(0), out.le32(uint32_t(song.sample.size()));
    out.le32(8363), out.le32(0), out.le32(0);
    size_t data_pointer = out.size();
    out.le32(0), out.zeros(4);
    (void)sample;

    for (size_t p = 0; p < song.patterns.size(); ++p) {
        const Pattern& pattern = song.patterns[p];
        out.put32(pattern_pointers + 4 * p, uint32_t(out.size()));
        size_t start = out.size();
        out.le16(0), out.le16(pattern.rows), out.zeros(4);
        for (int row = 0; row < pattern.rows; ++row) {
            for (int channel = 0; channel < song.channels; ++channel) {
                const Cell* cell = detail::cell_at(pattern, row, channel);
                if (cell == nullptr)
                    continue;
                int command = 0, param = 0;
                detail::it_effect(*cell, command, param);
                int mask
                    = (cell->note > 0 ? 1 : 0) | (cell->sample > 0 ? 2 : 0) | (command ? 8 : 0);
                if (mask == 0)
                    continue;
                // Channels are stored from 1 because a 0 byte ends the row. The top bit says that
                // a mask byte follows, so no cell depends on an earlier mask of its channel.
                out.u8((channel + 1) | 128), out.u8(mask);
                if (mask & 1)
                    out.u8(cell->note);
                if (mask & 2)
                    out.u8(cell->sample);
                if (mask & 8)
                    out.u8(command), out.u8(param);
            }
            out.u8(0);
        }
        // The length leaves out the 8-byte pattern header.
        out.put16(start, int(out.size() - start - 8));
    }

    out.put32(data_pointer, uint32_t(out.size()));
    for (int8_t v : song.sample)
        out.u8(uint8_t(v));
    return out.data;
}

// The order must match the names in kind_name, which uses the value as an index.
enum class Kind { mod, s3m, xm, it };

inline std::vector<uint8_t> write(Kind kind, const Song& song)
{
    switch (kind) {
    case Kind::mod:
        return write_mod(song);
    case Kind::s3m:
        return write_s3m(song);
    case Kind::xm:
        return write_xm(song);
    case Kind::it:
        return write_it(song);
    }
    // Reached only for a value outside the enum; the result is then an empty module.
    return {};
}

inline const char* kind_name(Kind kind)
{
    static const char* names[] = { "mod", "s3m", "xm", "it" };
    return names[int(kind)];
}

} // namespace modwriter
