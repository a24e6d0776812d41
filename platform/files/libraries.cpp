#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "letter_case.h"
#include "win32_files.h"

using namespace orvex_files;

namespace {

// Windows names of the libraries we know under another name here.
struct KnownLibrary {
    std::string_view windows_name; // upper case
    const char* linux_name;
};
constexpr KnownLibrary known_libraries[] = {
    { "FREEIMAGE.DLL", "libfreeimage.so.3" },
};

// Modules opened and not yet freed, one element per LoadLibraryA, so that a stale or
// foreign handle is refused rather than handed to dlsym or dlclose.
std::mutex modules_mutex;
std::multiset<void*> open_modules;

std::vector<std::string> library_candidates(std::string_view name)
{
    if (std::any_of(name.begin(), name.end(), is_path_separator))
        return { orvex_map_path(std::string(name).c_str()) };
    std::string windows_name(name);
    if (windows_name.find('.') == std::string::npos)
        windows_name += ".dll"; // as LoadLibraryA does for a bare name
    const std::string upper = upper_ascii(windows_name);
    for (const KnownLibrary& known : known_libraries)
        if (upper == known.windows_name)
            return { known.linux_name };
    std::vector<std::string> candidates;
    if (upper.ends_with(".DLL")) {
        std::string base = windows_name.substr(0, windows_name.size() - 4);
        for (char& c : base)
            c = lower_ascii(c);
        candidates.push_back("lib" + base + ".so");
    }
    candidates.emplace_back(name);
    return candidates;
}

// "_Name@N", the form a stdcall export carries, names Name.
std::string_view undecorated(std::string_view name)
{
    const size_t at = name.rfind('@');
    if (name.size() < 2 || name[0] != '_' || at == std::string_view::npos || at < 2
        || at + 1 == name.size())
        return {};
    const std::string_view digits = name.substr(at + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return name.substr(1, at - 1);
}

} // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName || !*lpLibFileName)
        return nullptr;
    for (const std::string& candidate : library_candidates(lpLibFileName)) {
        if (candidate.empty())
            continue;
        if (void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            std::lock_guard lock(modules_mutex);
            open_modules.insert(module);
            return reinterpret_cast<HMODULE>(module);
        }
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // Names below 64 Ki are ordinals, which our libraries do not have.
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000)
        return nullptr;
    void* module = hModule ? reinterpret_cast<void*>(hModule) : RTLD_DEFAULT;
    std::lock_guard lock(modules_mutex);
    if (hModule && !open_modules.contains(module))
        return nullptr;
    void* symbol = dlsym(module, lpProcName);
    const std::string_view plain = undecorated(lpProcName);
    if (!symbol && !plain.empty())
        symbol = dlsym(module, std::string(plain).c_str());
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    void* module = reinterpret_cast<void*>(hLibModule);
    std::lock_guard lock(modules_mutex);
    auto found = open_modules.find(module);
    if (found == open_modules.end())
        return FALSE;
    open_modules.erase(found);
    return dlclose(module) == 0 ? TRUE : FALSE;
}
