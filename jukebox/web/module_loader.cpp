/*
 * Loads the module at most once in a process; later calls get the same table, or the same reason
 * for its absence.
 */
#include "module_loader.h"

#include <mutex>

#include "files/module_file.h"

const WebModule* LoadWebModule(std::string& why)
{
    static std::once_flag once;
    static const WebModule* loaded = nullptr;
    static std::string failed;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<const WebModule* (*)()>(
            LoadModuleEntry(WebModuleFile, WebModuleEntry, failed));
        loaded = entry ? entry() : nullptr;
        // Checked before an entry is called: a table of another size may hold its pointers
        // elsewhere.
        if (loaded != nullptr && loaded->size != sizeof(WebModule)) {
            loaded = nullptr;
            failed = std::string(WebModuleFile) + ": not this build's module of the owner's page";
        }
    });
    why = failed;
    return loaded;
}
