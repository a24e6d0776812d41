/*
 * Turns a SavedState into lines of text and back, and keeps that text on disk. EncodeState writes
 * a heading, keyword lines and a closing line; DecodeState takes the keyword lines in any order
 * and refuses the whole text at the first one it cannot read. LoadState answers a refused file by
 * setting it aside and starting empty, while SaveState writes through WriteFileAtomically.
 * MarkChanged and TakeChanged share one flag, set by the first, read and cleared by the second. A
 * new field needs both a line in EncodeState and a branch in DecodeState.
 */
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
            // Room for '%', two digits and the closing null. The cast keeps the value between 0
            // and 255: '%' becomes %25, a line feed %0A.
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
        // Both digits must be there: in "a%4" i is 1 and the size 3, so 3 >= 3 refuses it, while
        // "a%41" passes.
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

// One to eight digits and nothing else. A code therefore holds no blank, and the first blank after
// it can mark where the file name begins.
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
    // The rest must be one blank and at least one more character. Only that first blank is cut
    // off, so a file name that itself begins with a blank keeps it.
    if (rest.size() < 2 || rest[0] != ' ')
        return false;
    return Unescape(rest.substr(1), entry.file);
}

// "YYYY-MM-DD" or, with `day` false, "YYYY-MM".
bool IsDate(const std::string& text, bool day)
{
    const size_t size = day ? 10 : 7;
    if (text.size() != size)
        return false;
    for (size_t i = 0; i < size; ++i)
        if ((i == 4 || i == 7) ? text[i] != '-'
                               : !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

bool ReadCount(std::istringstream& fields, int64_t& count)
{
    long long value = -1;
    // A missing number, or one too large for long long, fails the read and is refused like a
    // negative one.
    if (!(fields >> value) || value < 0)
        return false;
    count = value;
    return true;
}

bool Changed = false;

} // namespace

void MarkChanged()
{
    Changed = true;
}

bool TakeChanged()
{
    // Reads and clears the flag in one step. A caller that gets true is the only one told of the
    // change: the next call returns false unless MarkChanged ran in between.
    return std::exchange(Changed, false);
}

std::string StatePath()
{
    return UserFolderPath("XDG_STATE_HOME", ".local/state", "state");
}

DayCounts& DayCounts::operator+=(const DayCounts& other)
{
    coins += other.coins;
    free_credits += other.free_credits;
    paid += other.paid;
    free += other.free;
    background += other.background;
    return *this;
}

std::string EncodeState(const SavedState& state)
{
    std::string text = std::string(Magic) + "\n";
    text += "credits " + std::to_string(state.credits) + "\n";
    if (state.free_credits > 0)
        text += "free_credits " + std::to_string(state.free_credits) + "\n";
    // A paid song's line has its own keyword, so files from before paid songs read as free.
    if (state.playing)
        text += std::string(state.current.paid ? "playing-paid " : "playing ")
            + std::to_string(state.position_ms) + " " + state.current.code + " "
            + Escape(state.current.file) + "\n";
    for (const SavedEntry& entry : state.queue)
        text += std::string(entry.paid ? "queued-paid " : "queued ") + entry.code + " "
            + Escape(entry.file) + "\n";
    const Counters& counters = state.counters;
    if (!counters.period.empty())
        text += "period " + counters.period + "\n";
    for (const auto& [day, n] : counters.days)
        text += "day " + day + " " + std::to_string(n.coins) + " " + std::to_string(n.free_credits)
            + " " + std::to_string(n.paid) + " " + std::to_string(n.free) + " "
            + std::to_string(n.background) + "\n";
    if (!counters.month.empty())
        text += "month " + counters.month + "\n";
    for (const auto& [file, plays] : counters.songs)
        text += "song " + std::to_string(plays) + " " + Escape(file) + "\n";
    // The last line: a file without it was not written whole.
    text += "end\n";
    return text;
}

// On false, state may still hold what was read up to the bad line, so the caller must drop it, as
// LoadState does.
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
            // Exactly one credits line is required: the flag refuses a second one here and a
            // missing one at the end.
            if (credits || !(fields >> value) || value < 0 || value > 1000000
                || fields.peek() != EOF)
                return false;
            state.credits = static_cast<int32_t>(value);
            credits = true;
        } else if (keyword == "free_credits") {
            int64_t value = 0;
            if (!ReadCount(fields, value) || value > 1000000 || fields.peek() != EOF)
                return false;
            state.free_credits = static_cast<int32_t>(value);
        } else if (keyword == "playing" || keyword == "playing-paid") {
            long long position = -1;
            if (state.playing || !(fields >> position) || position < 0 || position > INT32_MAX
                || !ReadEntry(fields, state.current))
                return false;
            state.position_ms = static_cast<int32_t>(position);
            state.playing = true;
            state.current.paid = keyword == "playing-paid";
        } else if (keyword == "queued" || keyword == "queued-paid") {
            SavedEntry entry;
            if (!ReadEntry(fields, entry))
                return false;
            entry.paid = keyword == "queued-paid";
            state.queue.push_back(entry);
        } else if (keyword == "period" || keyword == "month") {
            std::string date;
            if (!(fields >> date) || !IsDate(date, keyword == "period") || fields.peek() != EOF)
                return false;
            (keyword == "period" ? state.counters.period : state.counters.month) = date;
        } else if (keyword == "day") {
            std::string date;
            DayCounts n;
            // emplace adds nothing for a date already there, so a repeated day refuses the text
            // instead of silently dropping one set of counts.
            if (!(fields >> date) || !IsDate(date, true) || !ReadCount(fields, n.coins)
                || !ReadCount(fields, n.free_credits) || !ReadCount(fields, n.paid)
                || !ReadCount(fields, n.free) || !ReadCount(fields, n.background)
                || fields.peek() != EOF || !state.counters.days.emplace(date, n).second)
                return false;
        } else if (keyword == "song") {
            int64_t plays = 0;
            std::string rest, file;
            if (!ReadCount(fields, plays) || !std::getline(fields, rest) || rest.size() < 2
                || rest[0] != ' ' || !Unescape(rest.substr(1), file))
                return false;
            state.counters.songs[file] = plays;
        } else {
            return false;
        }
    }
    // Free credits are part of the credits: 5 with 2 free is accepted, 2 with 3 free is not.
    // Checked after the loop, since the two lines may come in either order.
    if (state.free_credits > state.credits)
        return false;
    // getline also returns a last line that lacks its line break, so the break is checked apart: a
    // text cut off right after "end" is refused.
    return ended && credits && text.back() == '\n';
}

SavedState LoadState(const std::string& path)
{
    SavedState state;
    if (path.empty())
        return state;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No file yet is an ordinary first start and stays quiet.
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
    // Moved away so that the next save does not overwrite it. The error_code form does not throw
    // when the move fails.
    std::filesystem::rename(path, path + ".bad", error);
    std::fprintf(stderr, "OrvexJukebox: state file %s is damaged; kept as %s.bad, starting empty\n",
        path.c_str(), path.c_str());
    return {};
}

bool SaveState(const std::string& path, const SavedState& state)
{
    // Kept between calls, so a run of failed saves prints one message; a save that works arms the
    // message again.
    static bool failing = false;
    std::string error;
    const bool ok = !path.empty() && WriteFileAtomically(path, EncodeState(state), error);
    if (!ok && !failing)
        std::fprintf(stderr, "OrvexJukebox: state file %s cannot be written: %s\n", path.c_str(),
            error.c_str());
    failing = !ok;
    return ok;
}
