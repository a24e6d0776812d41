/*
 * Keeps recent problems in memory, each stamped with local time. Past MaxProblems the oldest is
 * dropped while the counter still rises, so a reader can tell a full list has changed.
 */
#include "problems.h"

#include <ctime>

namespace {

std::vector<WebProblem> Problems;
uint64_t Noted = 0;

} // namespace

void NoteWebProblem(const std::string& what, const std::string& detail)
{
    char when[32] = "";
    const time_t now = time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    Problems.push_back({ when, what, detail });
    if (Problems.size() > MaxProblems)
        Problems.erase(Problems.begin());
    ++Noted;
}

const std::vector<WebProblem>& WebProblems()
{
    return Problems;
}

uint64_t WebProblemsNoted()
{
    return Noted;
}
