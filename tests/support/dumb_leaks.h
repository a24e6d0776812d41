// DUMB 0.9.3's XM reader loses two small blocks when it gives up on a truncated file.
// That leak is the library's; include this once in a program that feeds DUMB broken
// input so that LeakSanitizer reports only the rest (a DUH or renderer we fail to free
// is allocated elsewhere and still shows).
#pragma once

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:dumb_read_xm_quick\n";
}
