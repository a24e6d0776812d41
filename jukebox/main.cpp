#include "options.h"
#include "startup.h"

int main(int argc, char** argv)
{
    if (const std::optional<int> status = RunWebOption(argc, argv))
        return *status;
    return RunJukebox();
}
