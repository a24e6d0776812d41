/*
 * Turns the play log into CSV: song counts for today, the last seven days and the total, then the
 * ten customers' songs played most this month. RunReport finds the log through the settings, reads
 * its lines and passes them with the dates to ReportOf, which filters and counts in one pass and
 * sorts afterwards. Dates are compared as text, which gives calendar order because YYYY-MM-DD has
 * a fixed width.
 */
#include "report.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <sstream>
#include <tuple>

#include "durable.h"
#include "owner.h"

namespace {

struct Counts {
    int64_t paid = 0, free = 0, background = 0;
};

// An empty field between two tabs is kept, so the columns stay in place, but an empty one after
// the last tab is not returned.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

// Checks the form, not the calendar, which is enough for comparing dates as text.
bool IsDate(const std::string& text)
{
    if (text.size() != 10)
        return false;
    for (size_t i = 0; i < 10; ++i)
        if ((i == 4 || i == 7) ? text[i] != '-' : (text[i] < '0' || text[i] > '9'))
            return false;
    return true;
}

// A CSV cell: quoted when it must be, and a name starting like a formula ("=", "+", "-",
// "@") taken as text, so no file name in the library runs in the spreadsheet.
std::string Cell(const std::string& text)
{
    std::string cell = text;
    // The apostrophe goes in before the quoting, so =a,b becomes '=a,b and is then put in quotes
    // for its comma.
    if (!cell.empty() && std::string("=+-@").find(cell[0]) != std::string::npos)
        cell = "'" + cell;
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    // A quote inside a quoted cell is doubled.
    for (char c : cell)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string Row(
    const std::string& what, const std::string& from, const std::string& to, const Counts& n)
{
    // The label and the dates go in without Cell, so they must hold no comma or quote.
    return what + "," + from + "," + to + "," + std::to_string(n.paid) + ","
        + std::to_string(n.free) + "," + std::to_string(n.background) + ","
        + std::to_string(n.paid + n.free + n.background) + "\n";
}

} // namespace

std::string ReportOf(const std::vector<std::string>& lines, const std::string& today,
    const std::string& last_week, const std::string& since)
{
    Counts day, week, total;
    std::string first;
    const std::string month = today.substr(0, 7);
    struct Song {
        int64_t plays = 0;
        size_t first_seen = 0;
        std::string code;
    };
    // Keyed by artist, album and title, so a song whose selection code changed still counts as
    // one.
    std::map<std::tuple<std::string, std::string, std::string>, Song> songs;
    size_t seen = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = Fields(line);
        // Seven fields reach up to "ended" or "stopped"; the kind is an optional eighth.
        if (f.size() < 7 || f[0].size() < 10 || !IsDate(f[0].substr(0, 10)))
            continue;
        const std::string date = f[0].substr(0, 10);
        // An empty `since` sorts before any date and so lets all of them through.
        if (date < since || date > today)
            continue;
        // Lines of logs from before the kind was written were customers' songs.
        const std::string kind = f.size() >= 8 ? f[7] : "free";
        auto add = [&](Counts& n) {
            // A kind other than "background" or "paid" counts as free.
            ++(kind == "background" ? n.background : kind == "paid" ? n.paid : n.free);
        };
        // Takes the earliest date, not the first line's, so the order of the lines does not
        // matter.
        if (first.empty() || date < first)
            first = date;
        add(total);
        if (date >= last_week)
            add(week);
        if (date == today)
            add(day);
        if (kind != "background" && date.substr(0, 7) == month) {
            Song& song = songs[{ f[2], f[3], f[4] }];
            if (song.plays++ == 0)
                song.first_seen = seen++;
            // Overwritten at each play, so the report shows the code of the last line counted.
            song.code = f[1];
        }
    }
    std::string out = "period,from,to,paid,free,background,songs\n";
    out += Row("today", today, today, day);
    out += Row("last 7 days", last_week, today, week);
    // The total starts at `since`, else at the earliest date counted, else at today when nothing
    // was counted.
    out += Row("total", !since.empty() ? since : !first.empty() ? first : today, today, total);
    std::vector<std::pair<const std::tuple<std::string, std::string, std::string>*, const Song*>>
        top;
    for (const auto& [names, song] : songs)
        top.emplace_back(&names, &song);
    // Equal plays are ordered by which song came first in the log. These numbers are unique, so
    // the ranking is the same at every run. The pointers sorted here point into `songs`, which
    // must not change until the rows are written.
    std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
        return a.second->plays != b.second->plays ? a.second->plays > b.second->plays
                                                  : a.second->first_seen < b.second->first_seen;
    });
    out += "\nrank,plays,code,artist,album,title\n";
    for (size_t i = 0; i < top.size() && i < 10; ++i) {
        const auto& [artist, album, title] = *top[i].first;
        out += std::to_string(i + 1) + "," + std::to_string(top[i].second->plays) + ","
            + Cell(top[i].second->code) + "," + Cell(artist) + "," + Cell(album) + "," + Cell(title)
            + "\n";
    }
    return out;
}

// Returns 2 for wrong arguments and 1 when the log is not set, cannot be read or the output fails.
int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors)
{
    std::string since;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--since" && i + 1 < args.size() && IsDate(args[i + 1])) {
            since = args[++i];
            continue;
        }
        errors << "usage: OrvexJukebox --report [--since YYYY-MM-DD]\n";
        return 2;
    }
    const Settings settings = ReadSettings(SettingsPath(), errors);
    if (settings.play_log.empty()) {
        errors << "OrvexJukebox: the report is made from the play log: set play_log in "
               << SettingsPath() << "\n";
        return 1;
    }
    bool readable = false, torn = false;
    const std::vector<std::string> lines = ReadWholeLines(settings.play_log, readable, torn);
    if (!readable) {
        errors << "OrvexJukebox: play log " << settings.play_log << " cannot be read\n";
        return 1;
    }
    // Read once, so that both dates belong to the same moment. Six days back plus today makes
    // seven: for 2026-12-25 the week starts on 2026-12-19.
    const std::time_t now = OwnerNow();
    out << ReportOf(lines, DateOf(now), DateOf(now, 6), since);
    return out ? 0 : 1;
}
