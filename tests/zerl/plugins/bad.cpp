// Plug-ins a host must refuse: BAD_MODE 1 exports no zinstance, 2 answers an unknown
// kind, 3 a null creator, 4 no entry at all; 5 never returns from zinstance.
#include <unistd.h>

#include "zskeleton.h"

#if BAD_MODE == 5
ZPLUGIN_EXPORT PluginEntry* zinstance(int32_t)
{
    for (;;)
        pause();
}
#elif BAD_MODE == 1
ZPLUGIN_EXPORT int32_t not_an_entry(int32_t value)
{
    return value;
}
#else
ZPLUGIN_EXPORT PluginEntry* zinstance(int32_t host_value)
{
    static PluginEntry entry;
    entry.host_value = host_value;
    entry.kind = BAD_MODE == 2 ? 7 : PLUGIN_KIND_DECODER;
    entry.creator = nullptr;
    return BAD_MODE == 4 ? nullptr : &entry;
}
#endif
