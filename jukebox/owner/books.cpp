// Bookkeeping: what the cabinet took and played, by day, kept in the state file; the
// page staff see over the cards.
#include "books.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "OrvexJukebox.h"
#include "cards.h"
#include "jukebase.h"
#include "owner.h"

namespace {

bool Shown = false;

// Looking the day up makes its entry when there is none, so the first count on a new date starts
// that day by itself.
DayCounts& Today()
{
    const std::string today = DateOf(OwnerNow());
    DayCounts& counts = Books.days[today];
    while (Books.days.size() > KeptDays)
        Books.days.erase(Books.days.begin());
    return counts;
}

// The first seven characters of a YYYY-MM-DD date: year and month.
std::string MonthOf(std::time_t when)
{
    return DateOf(when).substr(0, 7);
}

// "Artist - Title" of a song's jukebox path.
std::string SongName(const std::string& file)
{
    const size_t cut = file.find_last_of('\\');
    if (cut == std::string::npos)
        return file;
    // For "Music\Artist - Album\Song.mp3" the folder's name goes to GetArtistName and the file's
    // to GetSongName. With no second backslash, npos + 1 is 0 and the whole album part is used.
    const std::string album = file.substr(0, cut);
    return GetArtistName(album.substr(album.find_last_of('\\') + 1)) + " - "
        + GetSongName(file.substr(cut + 1));
}

void Row(HDC dc, int32_t y, const std::string& label, const DayCounts& n)
{
    Text(dc, 72, y, label);
    // The order matches the headings in PaintBooks, with the columns at 322, 452, 582, 712 and
    // 842.
    const int64_t values[] = { n.coins, n.free_credits, n.paid, n.free, n.background };
    for (int i = 0; i < 5; ++i)
        Text(dc, 322 + i * 130, y, std::to_string(values[i]));
}

} // namespace

// Both days are included. Keys compare as text, and an empty first day sorts before any date,
// which gives the total when no period was started.
DayCounts CountedBetween(const std::string& first, const std::string& last)
{
    DayCounts sum;
    for (auto it = Books.days.lower_bound(first); it != Books.days.end() && it->first <= last; ++it)
        sum += it->second;
    return sum;
}

std::vector<std::pair<std::string, int64_t>> PlayedMost(size_t count)
{
    std::vector<std::pair<std::string, int64_t>> top;
    // Songs counted in an earlier month stay in Books until the next song begins; here they no
    // longer count.
    if (Books.month != MonthOf(OwnerNow()))
        return top;
    top.assign(Books.songs.begin(), Books.songs.end());
    std::stable_sort(
        top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (top.size() > count)
        top.resize(count);
    return top;
}

void CountCoin()
{
    ++Today().coins;
}

void CountFreeCredits(int32_t count)
{
    Today().free_credits += count;
}

void CountSong(const std::string& file, bool attract, bool paid)
{
    DayCounts& today = Today();
    // Background comes first: a song with attract set is never counted as paid or free.
    ++(attract ? today.background : paid ? today.paid : today.free);
    const std::string month = MonthOf(OwnerNow());
    if (Books.month != month) {
        Books.month = month;
        Books.songs.clear();
    }
    // Background music is left out of the most played list, though it counts in the day's row.
    if (!attract && !file.empty())
        ++Books.songs[file];
    MarkChanged();
}

void StartNewPeriod()
{
    // Only the start of the total moves; the counts of the days stay as they are.
    Books.period = DateOf(OwnerNow());
    MarkChanged();
    InvalidateRect(HWindow, nullptr, FALSE);
}

bool BooksShown()
{
    return Shown;
}

void ShowBooks(bool shown)
{
    if (Shown == shown)
        return;
    Shown = shown;
    InvalidateRect(HWindow, nullptr, FALSE);
}

void PaintBooks(HDC dc)
{
    if (!Shown)
        return;
    const RECT page { 52, 248, 972, 748 }; // over the three cards
    FillRect(dc, &page, BBrush);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const std::time_t now = OwnerNow();
    const std::string today = DateOf(now);
    SelectObject(dc, HFont_T3);
    Text(dc, 72, 262, "Bookkeeping   " + today);
    SelectObject(dc, HFont_T1);
    const char* heads[] = { "coins", "free credits", "paid", "free", "background" };
    for (int i = 0; i < 5; ++i)
        Text(dc, 322 + i * 130, 300, heads[i]);
    Row(dc, 322, "Today", CountedBetween(today, today));
    // Six days back and today make seven.
    Row(dc, 342, "Last 7 days", CountedBetween(DateOf(now, 6), today));
    Row(dc, 362, Books.period.empty() ? "Total" : "Total since " + Books.period,
        CountedBetween(Books.period, today));
    SelectObject(dc, HFont_T3);
    Text(dc, 72, 400, "Played most this month");
    SelectObject(dc, HFont_T1);
    const std::vector<std::pair<std::string, int64_t>> top = PlayedMost(10);
    for (size_t i = 0; i < top.size(); ++i) {
        // Ten rows end at 430 + 9 * 20 = 610, clear of the note at 720.
        const int32_t y = 430 + static_cast<int32_t>(i) * 20;
        Text(dc, 72, y, std::to_string(i + 1) + ".");
        Text(dc, 102, y, std::to_string(top[i].second));
        Text(dc, 152, y, SongName(top[i].first));
    }
    if (!Owner.bookkeeping && !CreditsInUse() && !Owner.restore)
        Text(dc, 72, 720, "Not kept across a restart: bookkeeping = on keeps the counts.");
}
