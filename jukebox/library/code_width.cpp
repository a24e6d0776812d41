/*
 * Writes and reads selection codes, all measured by one shared album width of two or three digits.
 * The width has to be set before codes are made, because a code made at one width is refused at
 * the other.
 */
#include "code_width.h"

namespace {

int32_t Digits = 2;

std::string Padded(int32_t number, int32_t width)
{
    // The width is a minimum: 7 at width 3 gives "007", while a longer number is not cut.
    std::string text = std::to_string(number);
    return text.size() < size_t(width) ? std::string(size_t(width) - text.size(), '0') + text
                                       : text;
}

} // namespace

void SetAlbumDigits(int32_t digits)
{
    Digits = digits == 3 ? 3 : 2;
}

int32_t AlbumDigits()
{
    return Digits;
}

int32_t CodeLength()
{
    return Digits + 2;
}

int32_t MaxAlbumCode()
{
    return Digits == 3 ? 999 : 99;
}

std::string AlbumNumberText(int32_t Album)
{
    return Padded(Album, Digits);
}

std::string CodeOf(int32_t Album, int32_t Track)
{
    return Padded(Album, Digits) + Padded(Track, 2);
}

bool ReadCode(const std::string& Code, int32_t& Album, int32_t& Track)
{
    if (Code.size() != size_t(CodeLength()))
        return false;
    int32_t number = 0;
    for (char c : Code) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    // The track is the last two digits at either width: "0712" reads as 712, album 7 and track 12.
    Album = number / 100;
    Track = number % 100;
    return true;
}

bool PanelFull(const std::string& Display)
{
    return Display.size() >= size_t(CodeLength()) || Display.starts_with(' ');
}

std::string StopCode()
{
    return std::string(size_t(CodeLength()), '9');
}

std::string RandomSongsCode()
{
    return std::string(size_t(CodeLength()), '0');
}
