// OrvexJukebox --report [--since DATE]: the bookkeeping from the play log, as CSV for an
// accountant's spreadsheet.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The report of the play log's lines as of `today` ("YYYY-MM-DD"), its total from
// `since` (empty: the first line).
std::string ReportOf(const std::vector<std::string>& lines, const std::string& today,
    const std::string& last_week, const std::string& since);

// Reads the settings for the play log and prints its report on `out`; the exit status.
int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors);
