/*
 * Locates the running program through /proc/self/exe and resolves one symbol in a shared object
 * beside it, reporting failures as text.
 */
#include "files/module_file.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

void* LoadModuleEntry(const char* file, const char* entry, std::string& why)
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, so n alone gives the length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        why = "the program's own folder is unknown";
        return nullptr;
    }
    std::string path(self, static_cast<size_t>(n));
    // Keeps the last slash: /opt/app/run and m.so give /opt/app/m.so.
    path = path.substr(0, path.rfind('/') + 1) + file;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = dlerror();
        why = error ? error : path + ": cannot be loaded";
        return nullptr;
    }
    void* address = dlsym(module, entry);
    if (address == nullptr)
        why = path + ": has no " + entry;
    return address;
}
