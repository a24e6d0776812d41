// What staff can do to the queue and the till: from the staff codes in staff mode, and
// from the owner's web page (whose bridge calls these on the window thread).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "state_file.h"

// In staff mode, a staff code (owner.h) is done; false when `code` is none.
bool StaffCode(const std::string& code);

// The song playing ends and the next one plays.
void StaffSkip();
// The entry queued last goes; false when none waits.
bool StaffRemoveLast();
// The entry at `position` of the queue (from 0), when it is `code`; false when not.
bool StaffRemove(int32_t position, const std::string& code);
// The song playing ends and the queue empties (9999).
void StaffStopAll();
// The master volume, kept within volume_min and volume_max; the level set.
double StaffSetVolume(double db);
// Credits that cost no coin, counted as given free.
void StaffGiveCredits(int32_t count);
// The counters as they stand, what the bookkeeping page shows of them, and the credits
// left.
struct TillSnapshot {
    Counters counters;
    DayCounts today, last_week, total; // total: since the period began
    std::vector<std::pair<std::string, int64_t>> played_most; // this month: file, plays
    int32_t credits, free_credits;
    double volume, volume_min, volume_max;
};
TillSnapshot StaffSnapshot();
