#include "OrvexJukebox.h"

int main()
{
    return RunJukebox();
}
