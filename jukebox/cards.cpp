/*
 * Paints a card around X1, its horizontal centre, and down from Y1, its top edge. The background
 * comes first, so an album that is not found leaves an empty card. Cover, number, names and at
 * most 20 song rows follow.
 */
#include "cards.h"

#include "OrvexJukebox.h"
#include "code_width.h"
#include "codes.h"
#include "cover_art.h"
#include "music_library.h"

namespace {

// Row spacing of a card's track list for N rows.
int32_t RowSpacing(int32_t rows)
{
    // Few rows spread out, many sit 17 apart: 10 rows give 27.7, cut to 27, while 6 give 45 and
    // are held to 40. Zero would divide by zero, so PaintCard returns before asking.
    if (rows >= 16)
        return 17;
    int32_t spacing = static_cast<int32_t>(16.0 / rows * 17.0 + 0.5);
    return spacing > 40 ? 40 : spacing;
}

} // namespace

void PaintCard(HDC HSDC, uint32_t X1, uint32_t Y1, uint16_t Album)
{
    RECT background { static_cast<LONG>(X1) - 150, static_cast<LONG>(Y1),
        static_cast<LONG>(X1) + 150, static_cast<LONG>(Y1) + CardHeight };
    FillRect(HSDC, &background, BBrush);
    // The album as the last scan of its folder found it: what the codes name.
    const struct Album* album = ShownAlbum(Album);
    if (album == nullptr)
        return;
    // Only a fresh failure ends the card here; a cover already known as damaged is passed over,
    // and the text is still drawn.
    if (album->cover.from != CoverChoice::From::none
        && PaintCover(HSDC, X1, Y1, Album) == Cover::failed)
        return;
    SetBkMode(HSDC, OPAQUE);
    SetTextColor(HSDC, RGB(255, 255, 255));
    SetBkColor(HSDC, RGB(0, 0, 0));
    SelectObject(HSDC, HFont_T2);
    Text(HSDC, X1 - 140, Y1 + 46, AlbumNumberText(Album));
    SetBkMode(HSDC, TRANSPARENT);
    SelectObject(HSDC, HFont_T1);
    SetTextColor(HSDC, RGB(0, 0, 0));
    Text(HSDC, X1 - 140, Y1 + 10, album->names.title);
    Text(HSDC, X1 - 140, Y1 + 24, album->names.artist);
    const std::vector<Track>& songs = album->names.songs;
    int32_t rows = songs.size() < 20 ? static_cast<int32_t>(songs.size()) : 20;
    if (rows == 0)
        return;
    int32_t spacing = RowSpacing(rows);
    for (int32_t c = 1; c <= rows; ++c) {
        int32_t y = static_cast<int32_t>(Y1) + 118 + c * spacing;
        SetBkMode(HSDC, OPAQUE);
        SetTextColor(HSDC, RGB(255, 255, 255));
        SetBkColor(HSDC, RGB(0, 0, 0));
        Text(HSDC, X1 - 135, y, TwoDigits(c));
        SetBkMode(HSDC, TRANSPARENT);
        SetTextColor(HSDC, RGB(0, 0, 0));
        Text(HSDC, X1 - 110, y, songs[c - 1].title);
    }
}
