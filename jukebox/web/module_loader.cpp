#include "module_loader.h"

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace {

// Beside the program, wherever it was started from: never a path from the current folder.
std::string ModulePath(std::string& why)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        why = "the program's own folder is unknown";
        return {};
    }
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + WebModuleFile;
}

} // namespace

const WebModule* LoadWebModule(std::string& why)
{
    static std::mutex lock;
    static const WebModule* loaded = nullptr;
    static std::string failed;
    std::lock_guard guard(lock);
    if (loaded != nullptr || !failed.empty()) {
        why = failed;
        return loaded;
    }
    const std::string path = ModulePath(failed);
    if (!path.empty()) {
        // Kept loaded: the server's threads run its code until the program ends.
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            auto entry = reinterpret_cast<const WebModule* (*)()>(dlsym(module, WebModuleEntry));
            const WebModule* entries = entry ? entry() : nullptr;
            if (entries != nullptr && entries->size == sizeof(WebModule))
                loaded = entries;
            else
                failed = path + ": not this build's module of the owner's page";
        } else {
            const char* error = dlerror();
            failed = error ? error : path + ": cannot be loaded";
        }
    }
    why = failed;
    return loaded;
}
