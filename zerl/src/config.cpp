#include "config.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "stream.h"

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

    // The whole file, or nothing when it is missing; anything but a regular file (a FIFO
    // would block the start for ever) is refused with a line on stderr.
    std::string read_settings_file(const std::string& path)
    {
        std::string why, text;
        int fd = open_regular_file(path, why);
        if (fd < 0) {
            if (why != std::strerror(ENOENT))
                std::fprintf(stderr, "zerl: %s: %s; no effects\n", path.c_str(), why.c_str());
            return text;
        }
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, size_t(got));
        ::close(fd);
        return text;
    }

    // Parameters whose range the contract gives: a value the plug-in would not play as
    // given is reported and replaced by the one it plays.
    int32_t clamp_param(int32_t effect, int32_t index, int32_t value, const std::string& key,
        const std::string& where)
    {
        for (const auto& range : zplugin::param_ranges) {
            if (range.effect != effect || range.index != index
                || (value >= range.low && value <= range.high))
                continue;
            const int32_t played = value < range.low ? range.played_below : range.played_above;
            std::fprintf(stderr, "zerl: %s: %s=%d is outside %d to %d; effect %d plays %d\n",
                where.c_str(), key.c_str(), value, range.low, range.high, effect, played);
            return played;
        }
        return value;
    }

    // Keeps of `params` what the effect's objects take, asked once of a probe object: none
    // without set_param; an index that get_param does not answer after set_param is one
    // the effect ignores. Each one left out is said.
    void check_params(zeffectcreator* creator, int32_t id,
        std::vector<std::pair<int32_t, int32_t>>& params, const std::string& where)
    {
        EffectObject* probe = nullptr;
        try {
            probe = creator->create_by_id(id);
        } catch (...) {
            probe = nullptr;
        }
        if (probe == nullptr || probe->set_param == nullptr) {
            std::fprintf(stderr, "zerl: %s: effect %d takes no parameters; ignoring them\n",
                where.c_str(), id);
            params.clear();
        } else if (probe->get_param != nullptr) {
            std::vector<std::pair<int32_t, int32_t>> kept;
            for (auto [index, value] : params) {
                probe->set_param(probe, index, value);
                bool answered = false;
                for (int32_t mark : { INT32_MIN, INT32_MAX }) {
                    int32_t out = mark;
                    probe->get_param(probe, index, &out);
                    answered = answered || out != mark;
                }
                if (answered)
                    kept.emplace_back(index, value);
                else
                    std::fprintf(stderr, "zerl: %s: effect %d has no parameter %d; ignoring it\n",
                        where.c_str(), id, index);
            }
            params = std::move(kept);
        }
        if (probe != nullptr && probe->destroy != nullptr)
            probe->destroy(probe);
    }

    zeffectcreator* creator_for(int32_t id, const std::vector<zeffectcreator*>& creators)
    {
        for (auto* creator : creators)
            if (creator->supports(id) == 1)
                return creator;
        return nullptr;
    }

} // namespace

bool read_effect_line(std::string line, const std::string& where,
    const std::vector<zeffectcreator*>& creators, std::vector<EffectSetting>& effects)
{
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    if (!(words >> word))
        return true;
    int32_t id = 0;
    std::string id_text;
    if (word != "effect" || !(words >> id_text) || !parse_int(id_text, id)) {
        std::fprintf(stderr, "zerl: %s: expected \"effect ID\"\n", where.c_str());
        return false;
    }
    EffectSetting setting;
    setting.id = id;
    setting.creator = creator_for(id, creators);
    if (setting.creator == nullptr) {
        std::fprintf(stderr, "zerl: %s: no plug-in offers effect %d\n", where.c_str(), id);
        return false;
    }
    while (words >> word) {
        size_t equals = word.find('=');
        int32_t index = 0, value = 0;
        const std::string key = word.substr(0, equals);
        if (equals == std::string::npos || !parse_param_key(key, index)
            || !parse_int(word.substr(equals + 1), value)) {
            std::fprintf(stderr, "zerl: %s: ignoring parameter %s\n", where.c_str(), word.c_str());
            continue;
        }
        setting.params.emplace_back(index, clamp_param(id, index, value, key, where));
    }
    if (!setting.params.empty())
        check_params(setting.creator, id, setting.params, where);
    effects.push_back(std::move(setting));
    return true;
}

std::vector<EffectSetting> read_effect_settings(
    const std::string& path, const std::vector<zeffectcreator*>& creators)
{
    std::vector<EffectSetting> effects;
    std::string text = read_settings_file(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3); // the byte-order mark an editor may put first
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        read_effect_line(line, path + ":" + std::to_string(number), creators, effects);
    return effects;
}

} // namespace zerl
