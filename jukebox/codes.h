// Selection codes: two digits of album number, two of track number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* ErrorMark = " ER ";
// Track numbers above 99 cannot be typed (album numbers: MaxAlbumCode, code_width.h).
inline constexpr int32_t MaxCode = 99;

// "07" for 7, "12" for 12, "123" for 123.
std::string TwoDigits(int32_t number);
// Two decimal digits; false when either is not a digit.
bool ReadNumber(const std::string& text, size_t at, int32_t& number);
// The error mark in the preview panel.
void ShowError();
// The whole album, tracks 1 to its song count but at most 99.
std::vector<std::string> AlbumEntries(int32_t album);
