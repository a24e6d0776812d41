#include "staff.h"

#include "OrvexJukebox.h"
#include "codes.h"
#include "owner.h"
#include "queue.h"

bool StaffCode(const std::string& code)
{
    if (!StaffMode())
        return false;
    if (code == SkipCode)
        StaffSkip();
    else if (code == RemoveLastCode) {
        if (!StaffRemoveLast())
            ShowError();
    } else if (code == BooksCode)
        ShowBooks(!BooksShown());
    else if (code == NewPeriodCode)
        StartNewPeriod();
    else
        return false;
    return true;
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
    const std::time_t now = OwnerNow();
    const std::string today = DateOf(now);
    return { Books, CountedBetween(today, today), CountedBetween(DateOf(now, 6), today),
        CountedBetween(Books.period, today), PlayedMost(10), Credits, FreeCredits, Volume,
        Owner.volume_min, Owner.volume_max };
}
