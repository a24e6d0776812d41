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
    return { Books, Credits, FreeCredits, Volume };
}
