// The effect settings file of a plug-in folder, "zerl.conf".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zplugin.h"

namespace zerl {

// One configured effect: the creator that answers its id, and parameters to set.
struct EffectSetting {
    zeffectcreator* creator = nullptr;
    int32_t id = 0;
    std::vector<std::pair<int32_t, int32_t>> params; // index, value
};

// [init thread] The effects `path` lists, in order, each with the first of `creators`
// that supports its id. A missing file lists none; a line that cannot be used is
// skipped with a line on stderr.
std::vector<EffectSetting> read_effect_settings(
    const std::string& path, const std::vector<zeffectcreator*>& creators);

} // namespace zerl
