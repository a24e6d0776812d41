// Fair play: no song twice in the queue, and no more than so many waiting.
#include <algorithm>

#include "OrvexJukebox.h"
#include "owner.h"

namespace {

void Refuse(const char* mark)
{
    Display = mark;
    InvalidateRect(PreviewPanel, nullptr, TRUE);
}

} // namespace

std::vector<std::string> FairEntries(const std::vector<std::string>& entries,
    const std::vector<std::string>& present, int32_t waiting, bool idle, bool random)
{
    std::vector<std::string> fair;
    std::vector<std::string> taken = present;
    for (const std::string& entry : entries) {
        if (Owner.no_duplicates && std::find(taken.begin(), taken.end(), entry) != taken.end())
            continue;
        fair.push_back(entry);
        taken.push_back(entry);
    }
    if (fair.empty() && !entries.empty()) {
        Refuse(DuplicateMark);
        return fair;
    }
    if (Owner.max_waiting > 0) {
        // With nothing playing the first song chosen plays at once: it does not wait.
        const size_t room
            = static_cast<size_t>(std::max(0, Owner.max_waiting - waiting + (idle ? 1 : 0)));
        if (random && fair.size() > room)
            fair.resize(room);
        if (fair.size() > room || fair.empty()) {
            Refuse(FullMark);
            return {};
        }
    }
    return fair;
}
