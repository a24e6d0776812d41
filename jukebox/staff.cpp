/*
 * Runs staff actions on the queue and the till; StaffCode returns false for a code that is none of
 * its own, and AddFigure then treats it as a selection.
 */
#include "staff.h"

#include "OrvexJukebox.h"
#include "code_width.h"
#include "codes.h"
#include "owner.h"
#include "queue.h"

bool StaffCode(const std::string& code)
{
    const std::string stop = StopCode();
    // All digits but the last must match the stop code: if that is 9999, 9991 passes here and 1999
    // does not.
    if (!StaffMode() || code.size() != stop.size()
        || code.compare(0, code.size() - 1, stop, 0, stop.size() - 1) != 0)
        return false;
    switch (code.back()) {
    case SkipDigit:
        StaffSkip();
        return true;
    case RemoveLastDigit:
        // The answer is true even when nothing was removed, so the code is not then taken for a
        // song.
        if (!StaffRemoveLast())
            ShowError();
        return true;
    case BooksDigit:
        ShowBooks(!BooksShown());
        return true;
    case NewPeriodDigit:
        StartNewPeriod();
        return true;
    default:
        return false;
    }
}

void StaffSkip()
{
    SkipSong();
}

bool StaffRemoveLast()
{
    return RemoveLast();
}

bool StaffRemove(int32_t position, const std::string& code)
{
    return RemoveAt(position, code);
}

void StaffStopAll()
{
    StopAll();
    InvalidateRect(HWindow, nullptr, FALSE);
}

double StaffSetVolume(double db)
{
    return SetVolume(db);
}

void StaffGiveCredits(int32_t count)
{
    GiveCredits(count);
}

TillSnapshot StaffSnapshot()
{
    // One clock reading gives the dates of all ranges below, so midnight cannot fall between them.
    const std::time_t now = OwnerNow();
    const std::string today = DateOf(now);
    return { Books, CountedBetween(today, today), CountedBetween(DateOf(now, 6), today),
        CountedBetween(Books.period, today), PlayedMost(10), Credits, FreeCredits, Volume,
        Owner.volume_min, Owner.volume_max };
}
