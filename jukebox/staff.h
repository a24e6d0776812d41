// What staff can do to the queue and the till: from the staff codes in staff mode, and
// from the owner's web page (whose bridge calls these on the window thread).
#pragma once

#include <cstdint>
#include <string>

#include "state_file.h"

// In staff mode, a staff code (owner.h) is done; false when `code` is none.
bool StaffCode(const std::string& code);

// The song playing ends and the next one plays.
void StaffSkip();
// The entry queued last goes; false when none waits.
bool StaffRemoveLast();
// The song playing ends and the queue empties (9999).
void StaffStopAll();
// The master volume, kept within volume_min and volume_max; the level set.
double StaffSetVolume(double db);
// Credits that cost no coin, counted as given free.
void StaffGiveCredits(int32_t count);
// The counters as they stand, and the credits left.
struct TillSnapshot {
    Counters counters;
    int32_t credits, free_credits;
    double volume;
};
TillSnapshot StaffSnapshot();
