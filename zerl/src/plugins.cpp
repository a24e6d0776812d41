#include "plugins.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "zerl.h"

namespace zerl {
namespace {

    bool ends_with(const std::string& text, const std::string& tail)
    {
        return text.size() >= tail.size()
            && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    bool parse_int(const std::string& text, int32_t& value)
    {
        char* end = nullptr;
        long parsed = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
            return false;
        value = static_cast<int32_t>(parsed);
        return true;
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
    read_settings(folder + "/zerl.conf");
}

void PluginSet::load_library(const std::string& path)
{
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

void PluginSet::read_settings(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        int32_t id = 0;
        std::string id_text;
        if (word != "effect" || !(words >> id_text) || !parse_int(id_text, id)) {
            std::fprintf(stderr, "zerl: %s:%d: expected \"effect ID\"\n", path.c_str(), number);
            continue;
        }
        EffectSetting setting;
        setting.id = id;
        for (auto* creator : effect_creators_) {
            if (creator->supports(id) == 1) {
                setting.creator = creator;
                break;
            }
        }
        if (setting.creator == nullptr) {
            std::fprintf(
                stderr, "zerl: %s:%d: no plug-in offers effect %d\n", path.c_str(), number, id);
            continue;
        }
        while (words >> word) {
            size_t equals = word.find('=');
            std::string key = word.substr(0, equals);
            int32_t index = 0, value = 0;
            bool known
                = key == "level" ? (index = PARAM_CROSSFEED_LEVEL, true) : parse_int(key, index);
            if (equals == std::string::npos || !known
                || !parse_int(word.substr(equals + 1), value)) {
                std::fprintf(stderr, "zerl: %s:%d: ignoring parameter %s\n", path.c_str(), number,
                    word.c_str());
                continue;
            }
            setting.params.emplace_back(index, value);
        }
        effects_.push_back(std::move(setting));
    }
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
