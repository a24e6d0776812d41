// The ten-minute module the z200 benchmarks play: eight channels of notes, eight 64-row
// patterns over 79 orders (ten minutes and a bit), as IT.
#pragma once

#include <vector>

#include "module_writer.h"

inline std::vector<uint8_t> ten_minute_module()
{
    modwriter::Song song;
    song.channels = 8;
    song.speed = 6;
    song.sample = modwriter::wave_sample();
    for (int p = 0; p < 8; ++p) {
        modwriter::Pattern pattern;
        pattern.rows = 64;
        for (int channel = 0; channel < song.channels; ++channel)
            for (int row = channel % 2; row < pattern.rows; row += 2)
                pattern.cells.push_back({ row, channel, 36 + (row * 7 + channel * 5 + p) % 48, 1,
                    modwriter::Effect::none, 0 });
        song.patterns.push_back(pattern);
    }
    for (int order = 0; order < 79; ++order)
        song.orders.push_back(order % 8);
    return modwriter::write_it(song);
}

// Where a byte of the IT title may change without changing the song: bytes no earlier
// open had, so that no length is known from before.
inline constexpr size_t it_title_at = 4;
