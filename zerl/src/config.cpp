#include "config.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zerl {
namespace {

    bool parse_int(const std::string& text, int32_t& value)
    {
        char* end = nullptr;
        long parsed = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
            return false;
        value = static_cast<int32_t>(parsed);
        return true;
    }

    // A parameter key: an index, or a name the contract gives one.
    bool parse_param_key(const std::string& key, int32_t& index)
    {
        for (const auto& named : zplugin::param_names)
            if (key == named.name) {
                index = named.index;
                return true;
            }
        return parse_int(key, index);
    }

    zeffectcreator* creator_for(int32_t id, const std::vector<zeffectcreator*>& creators)
    {
        for (auto* creator : creators)
            if (creator->supports(id) == 1)
                return creator;
        return nullptr;
    }

} // namespace

std::vector<EffectSetting> read_effect_settings(
    const std::string& path, const std::vector<zeffectcreator*>& creators)
{
    std::vector<EffectSetting> effects;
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
        setting.creator = creator_for(id, creators);
        if (setting.creator == nullptr) {
            std::fprintf(
                stderr, "zerl: %s:%d: no plug-in offers effect %d\n", path.c_str(), number, id);
            continue;
        }
        while (words >> word) {
            size_t equals = word.find('=');
            int32_t index = 0, value = 0;
            if (equals == std::string::npos || !parse_param_key(word.substr(0, equals), index)
                || !parse_int(word.substr(equals + 1), value)) {
                std::fprintf(stderr, "zerl: %s:%d: ignoring parameter %s\n", path.c_str(), number,
                    word.c_str());
                continue;
            }
            setting.params.emplace_back(index, value);
        }
        effects.push_back(std::move(setting));
    }
    return effects;
}

} // namespace zerl
