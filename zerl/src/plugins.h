// The plug-ins of one plug-in folder and the effect settings found there.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "zplugin.h"

namespace zerl {

class PluginSet {
public:
    PluginSet() = default;
    ~PluginSet() { unload(); }
    PluginSet(const PluginSet&) = delete;
    PluginSet& operator=(const PluginSet&) = delete;

    // [init thread] Loads every "*.so" of `folder` in name order, then reads "zerl.conf".
    void load(const std::string& folder);
    // [shutdown thread] Releases every creator and closes the libraries.
    void unload();

    const std::vector<zdecreator*>& decoders() const { return decoders_; }
    const std::vector<EffectSetting>& effects() const { return effects_; }
    // [init thread] Appends the effect of a zerl.conf line (see read_effect_line).
    bool add_effect(const std::string& line, const std::string& where)
    {
        return read_effect_line(line, where, effect_creators_, effects_);
    }

private:
    struct Library {
        void* handle;
        int32_t kind;
        void* creator;
    };
    void load_library(const std::string& path);

    std::vector<Library> libraries_;
    std::vector<zdecreator*> decoders_;
    std::vector<zeffectcreator*> effect_creators_;
    std::vector<EffectSetting> effects_;
};

// The value every plug-in's zinstance receives.
constexpr int32_t host_value = 1;
// A plug-in whose zinstance has not returned by then is skipped.
constexpr auto zinstance_deadline = std::chrono::seconds(5);

} // namespace zerl
