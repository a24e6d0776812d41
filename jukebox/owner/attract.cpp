// Background music's policy: when it is due. Which song plays is a random pick; the queue
// starts it.
#include "owner.h"

namespace {

DWORD QuietSince = 0;

} // namespace

void AttractEnded()
{
    QuietSince = GetTickCount();
}

bool AttractDue(bool playing, bool attract)
{
    const DWORD now = GetTickCount();
    if (playing && !attract)
        QuietSince = now;
    const int32_t after = AttractAfterNow();
    return after > 0 && !playing && now - QuietSince >= static_cast<DWORD>(after) * 1000;
}
