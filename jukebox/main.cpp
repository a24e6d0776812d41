/*
 * Chooses the run's work from the command line: a report, a web option's own status, or else the
 * jukebox.
 */
#include <iostream>
#include <string>
#include <vector>

#include "options.h"
#include "report.h"
#include "startup.h"

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--report")
        return RunReport(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
    if (const std::optional<int> status = RunWebOption(argc, argv))
        return *status;
    return RunJukebox();
}
