// One row of the table scripts/bench prints: a measure, our figure, the peer's, the
// limit's (0 where there is none) and the ratio, printed as a tab-separated line that
// starts with "bench-row". The ratio is our speed over the peer's whatever the unit:
// for rates ours / peer, for times (`lower_is_better`) peer / ours. Against a limit our
// figure is given as a share of it: of a rate (memcpy) the more the better, of a time
// (a deadline) the less.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

inline std::string figure(double value)
{
    if (!(value > 0))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.3g", value);
    return text;
}

inline void row(const std::string& measure, double ours, double peer, double limit = 0,
    bool lower_is_better = false)
{
    if (!(ours > 0) && !(peer > 0))
        return; // not measured in this run (a filter, or a benchmark that failed)
    auto ratio = [&](double other) { return lower_is_better ? other / ours : ours / other; };
    std::string text = "-";
    char part[64];
    if (ours > 0 && peer > 0) {
        std::snprintf(part, sizeof part, "%.2f", ratio(peer));
        text = part;
    }
    if (ours > 0 && limit > 0) {
        std::snprintf(part, sizeof part, "%.2g of limit", ours / limit);
        text = text == "-" ? std::string(part) : text + ", " + part;
    }
    std::printf("bench-row\t%s\t%s\t%s\t%s\t%s\n", measure.c_str(), figure(ours).c_str(),
        figure(peer).c_str(), figure(limit).c_str(), text.c_str());
    std::fflush(stdout);
}

} // namespace bench
