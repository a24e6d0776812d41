/*
 * Converts between numbers and two-digit text, lists an album's codes and shows the error mark.
 */
#include "codes.h"

#include <cctype>

#include "OrvexJukebox.h"
#include "code_width.h"

std::string TwoDigits(int32_t number)
{
    return number < 10 ? "0" + std::to_string(number) : std::to_string(number);
}

bool ReadNumber(const std::string& text, size_t at, int32_t& number)
{
    // The length test comes first, so both digits lie inside the text; on failure number keeps its
    // old value.
    if (text.size() < at + 2 || !std::isdigit(static_cast<unsigned char>(text[at]))
        || !std::isdigit(static_cast<unsigned char>(text[at + 1])))
        return false;
    number = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

void ShowError()
{
    Display = ErrorMark;
    InvalidateRect(PreviewPanel, nullptr, TRUE);
}

std::vector<std::string> AlbumEntries(int32_t album)
{
    std::vector<std::string> entries;
    // An album number out of range counts 0 tracks and gives an empty list.
    for (int32_t t = 1; t <= TracksOf(album) && t <= MaxCode; ++t)
        entries.push_back(CodeOf(album, t));
    return entries;
}
