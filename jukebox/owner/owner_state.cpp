// The state the owner features share: the settings read, the credits, the volume, the
// counters, and the clock the schedule and the bookkeeping go by.
#include <algorithm>

#include "owner.h"

Settings Owner;
int32_t Credits = 0;
int32_t FreeCredits = 0;
double Volume = 0.0;
std::string PanelNote;
Counters Books;

namespace {

std::time_t (*Clock)() = nullptr;

} // namespace

std::time_t OwnerNow()
{
    return Clock != nullptr ? Clock() : std::time(nullptr);
}

void SetOwnerClock(std::time_t (*clock)())
{
    Clock = clock;
}

std::string DateOf(std::time_t when, int days_before)
{
    std::tm local {};
    localtime_r(&when, &local);
    if (days_before != 0) {
        // From noon, so that a change of summer time moves no day.
        local.tm_hour = 12;
        local.tm_isdst = -1;
        const std::time_t noon = std::mktime(&local) - std::time_t(days_before) * 86400;
        localtime_r(&noon, &local);
    }
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

int32_t MinuteNow()
{
    const std::time_t now = OwnerNow();
    std::tm local {};
    localtime_r(&now, &local);
    return local.tm_hour * 60 + local.tm_min;
}

bool CreditsInUse()
{
    return Owner.credits > 0
        || std::any_of(Owner.schedule.begin(), Owner.schedule.end(),
            [](const ScheduleLine& l) { return l.setting == ScheduleLine::Setting::Credits; });
}

int32_t CreditsPerCoin()
{
    return static_cast<int32_t>(
        ScheduledAt(Owner.schedule, ScheduleLine::Setting::Credits, MinuteNow())
            .value_or(Owner.credits));
}

int32_t AttractAfterNow()
{
    return static_cast<int32_t>(
        ScheduledAt(Owner.schedule, ScheduleLine::Setting::AttractAfter, MinuteNow())
            .value_or(Owner.attract_after));
}
