// How wide a selection code is: two digits of album (the described jukebox) or three
// (album_digits = 3, up to 999 albums), then two of track.
#pragma once

#include <cstdint>
#include <string>

// At start-up, from the owner's settings: 2 or 3; anything else is 2.
void SetAlbumDigits(int32_t Digits);
int32_t AlbumDigits();
// Digits of a whole code: 4 or 5.
int32_t CodeLength();
// The highest album number a code can name: 99 or 999.
int32_t MaxAlbumCode();
// The album number as a code writes it: "07", or "007" with three digits.
std::string AlbumNumberText(int32_t Album);
// The code of an album's track: "0712", or "00712".
std::string CodeOf(int32_t Album, int32_t Track);
// The album and track of a whole code of CodeLength digits; false for anything else.
bool ReadCode(const std::string& Code, int32_t& Album, int32_t& Track);
// True when the panel's text is a whole code or a mark (" ER ", " CR "), which the next
// digit replaces.
bool PanelFull(const std::string& Display);
// The code that stops and empties the queue (9999, 99999) and the one of random songs
// (0000, 00000).
std::string StopCode();
std::string RandomSongsCode();
