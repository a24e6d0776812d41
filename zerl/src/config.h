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

// [init thread] Appends the effect of one line of that file to `effects`; problems go to
// stderr, naming `where`. False when the line names no effect that a plug-in offers (an
// empty or comment line is true and adds nothing).
bool read_effect_line(std::string line, const std::string& where,
    const std::vector<zeffectcreator*>& creators, std::vector<EffectSetting>& effects);

// [init thread] The effects `path` lists, in order, each with the first of `creators`
// that supports its id. A missing file lists none; a line that cannot be used is
// skipped with a line on stderr. A UTF-8 byte-order mark before the first line is
// skipped, as an editor may write one.
std::vector<EffectSetting> read_effect_settings(
    const std::string& path, const std::vector<zeffectcreator*>& creators);

} // namespace zerl
