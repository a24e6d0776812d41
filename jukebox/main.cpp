#include "startup.h"

int main()
{
    return RunJukebox();
}
