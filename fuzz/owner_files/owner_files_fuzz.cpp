// Feeds any bytes to what the jukebox reads from files an owner or a power cut may leave
// behind: the state file, orvex.conf and the play log's report. A state file that reads
// must write back to the same text's meaning; settings read stay within their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"
#include "settings.h"
#include "state_file.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    SavedState state;
    if (DecodeState(text, state)) {
        SavedState again;
        require(DecodeState(EncodeState(state), again));
        require(again == state);
        require(state.free_credits <= state.credits);
    }

    std::ostringstream errors;
    const Settings s = ParseSettings(text, "orvex.conf", errors);
    require(s.volume_min <= s.volume && s.volume <= s.volume_max);
    require(MinVolume <= s.volume_min && s.volume_max <= MaxVolume);
    for (const ScheduleLine& line : s.schedule) {
        require(line.from >= 0 && line.from < 24 * 60 && line.to > 0 && line.to <= 24 * 60);
        require(line.from != line.to);
    }
    if (s.staff_key != 0)
        require(s.staff_key != s.coin_key);

    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    const std::string report = ReportOf(lines, "2026-12-25", "2026-12-19", "");
    require(report.rfind("period,from,to,paid,free,background,songs\n", 0) == 0);
    return 0;
}
