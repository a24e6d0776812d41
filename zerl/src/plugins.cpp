#include "plugins.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "stream.h"
#include "zerl.h"

namespace zerl {
namespace {

    bool ends_with(const std::string& text, const std::string& tail)
    {
        return text.size() >= tail.size()
            && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    // Decoders bind zerl_address_get from the global scope. When this library itself was
    // loaded privately (dlopen with RTLD_LOCAL), promote it so that they find it.
    void make_host_symbols_global()
    {
        void* bound = dlsym(RTLD_DEFAULT, "zerl_address_get");
        if (bound != nullptr && bound != reinterpret_cast<void*>(&zerl_address_get))
            std::fprintf(stderr,
                "zerl: the program's own zerl_address_get hides the library's; "
                "decoders will not read through zerl\n");
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&zerl_address_get), &info) != 0
            && info.dli_fname != nullptr) {
            void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
            if (self != nullptr)
                dlclose(self);
        }
    }

} // namespace

void PluginSet::load(const std::string& folder)
{
    make_host_symbols_global();
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* item = readdir(dir)) {
            std::string name = item->d_name;
            if (ends_with(name, ".so"))
                names.push_back(name);
        }
        closedir(dir);
    } else {
        std::fprintf(stderr, "zerl: no plug-in folder %s\n", folder.c_str());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        load_library(folder + "/" + name);
    for (auto& setting : read_effect_settings(folder + "/zerl.conf", effect_creators_))
        effects_.push_back(std::move(setting));
}

void PluginSet::load_library(const std::string& path)
{
    // dlopen would wait for ever on a FIFO named like a plug-in.
    std::string why;
    const int fd = open_regular_file(path, why);
    if (fd < 0) {
        std::fprintf(stderr, "zerl: skipping %s: %s\n", path.c_str(), why.c_str());
        return;
    }
    ::close(fd);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "zerl: skipping %s: %s\n", path.c_str(), dlerror());
        return;
    }
    auto instance = reinterpret_cast<zinstance_fn>(dlsym(handle, "zinstance"));
    PluginEntry* entry = nullptr;
    const char* problem = nullptr;
    if (instance == nullptr) {
        problem = "no zinstance";
    } else {
        try {
            entry = instance(host_value);
        } catch (...) {
            entry = nullptr;
        }
        if (entry == nullptr)
            problem = "zinstance gave no entry";
        else if (entry->kind != PLUGIN_KIND_DECODER && entry->kind != PLUGIN_KIND_EFFECT)
            problem = "unknown plug-in kind";
        else if (entry->creator == nullptr)
            problem = "no creator";
    }
    if (problem != nullptr) {
        std::fprintf(stderr, "zerl: skipping %s: %s\n", path.c_str(), problem);
        dlclose(handle);
        return;
    }
    libraries_.push_back({ handle, entry->kind, entry->creator });
    if (entry->kind == PLUGIN_KIND_DECODER)
        decoders_.push_back(static_cast<zdecreator*>(entry->creator));
    else
        effect_creators_.push_back(static_cast<zeffectcreator*>(entry->creator));
}

void PluginSet::unload()
{
    effects_.clear();
    decoders_.clear();
    effect_creators_.clear();
    for (auto& library : libraries_) {
        if (library.kind == PLUGIN_KIND_DECODER)
            static_cast<zdecreator*>(library.creator)->release();
        else
            static_cast<zeffectcreator*>(library.creator)->release();
        dlclose(library.handle);
    }
    libraries_.clear();
}

} // namespace zerl
