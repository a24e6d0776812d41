#include "state_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "durable.h"
#include "settings.h"

namespace {

constexpr const char* Magic = "orvex-state 1";

// A path may hold any byte but the line break; '%' escapes it and itself.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '\n' || c == '\r') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

bool Unescape(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const std::string hex = text.substr(i + 1, 2);
        if (!std::isxdigit(static_cast<unsigned char>(hex[0]))
            || !std::isxdigit(static_cast<unsigned char>(hex[1])))
            return false;
        out += static_cast<char>(std::stoi(hex, nullptr, 16));
        i += 2;
    }
    return true;
}

bool IsCode(const std::string& code)
{
    if (code.empty() || code.size() > 8)
        return false;
    for (char c : code)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "CODE FILE" of an entry line after its keyword.
bool ReadEntry(std::istringstream& fields, SavedEntry& entry)
{
    if (!(fields >> entry.code) || !IsCode(entry.code))
        return false;
    std::string rest;
    std::getline(fields, rest);
    if (rest.size() < 2 || rest[0] != ' ')
        return false;
    return Unescape(rest.substr(1), entry.file);
}

bool Changed = false;

} // namespace

void MarkChanged()
{
    Changed = true;
}

bool TakeChanged()
{
    return std::exchange(Changed, false);
}

std::string StatePath()
{
    return UserFolderPath("XDG_STATE_HOME", ".local/state", "state");
}

std::string EncodeState(const SavedState& state)
{
    std::string text = std::string(Magic) + "\n";
    text += "credits " + std::to_string(state.credits) + "\n";
    if (state.playing)
        text += "playing " + std::to_string(state.position_ms) + " " + state.current.code + " "
            + Escape(state.current.file) + "\n";
    for (const SavedEntry& entry : state.queue)
        text += "queued " + entry.code + " " + Escape(entry.file) + "\n";
    // The last line: a file without it was not written whole.
    text += "end\n";
    return text;
}

bool DecodeState(const std::string& text, SavedState& state)
{
    state = {};
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != Magic)
        return false;
    bool ended = false, credits = false;
    while (std::getline(lines, line)) {
        if (ended)
            return false; // nothing may follow the end
        std::istringstream fields(line);
        std::string keyword;
        fields >> keyword;
        if (keyword == "end") {
            ended = fields.peek() == EOF;
            if (!ended)
                return false;
        } else if (keyword == "credits") {
            long long value = -1;
            if (credits || !(fields >> value) || value < 0 || value > 1000000
                || fields.peek() != EOF)
                return false;
            state.credits = static_cast<int32_t>(value);
            credits = true;
        } else if (keyword == "playing") {
            long long position = -1;
            if (state.playing || !(fields >> position) || position < 0 || position > INT32_MAX
                || !ReadEntry(fields, state.current))
                return false;
            state.position_ms = static_cast<int32_t>(position);
            state.playing = true;
        } else if (keyword == "queued") {
            SavedEntry entry;
            if (!ReadEntry(fields, entry))
                return false;
            state.queue.push_back(entry);
        } else {
            return false;
        }
    }
    return ended && credits && text.back() == '\n';
}

SavedState LoadState(const std::string& path)
{
    SavedState state;
    if (path.empty())
        return state;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno != ENOENT)
            std::fprintf(stderr, "OrvexJukebox: state file %s cannot be read: %s\n", path.c_str(),
                std::strerror(errno));
        return state;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (DecodeState(buffer.str(), state))
        return state;
    std::error_code error;
    std::filesystem::rename(path, path + ".bad", error);
    std::fprintf(stderr, "OrvexJukebox: state file %s is damaged; kept as %s.bad, starting empty\n",
        path.c_str(), path.c_str());
    return {};
}

bool SaveState(const std::string& path, const SavedState& state)
{
    static bool failing = false;
    std::string error;
    const bool ok = !path.empty() && WriteFileAtomically(path, EncodeState(state), error);
    if (!ok && !failing)
        std::fprintf(stderr, "OrvexJukebox: state file %s cannot be written: %s\n", path.c_str(),
            error.c_str());
    failing = !ok;
    return ok;
}
