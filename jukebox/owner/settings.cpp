/*
 * Reads orvex.conf into a Settings value. ReadSettings loads the file, ParseSettings splits it
 * into key = value lines and gives each value to a reader for its type, and a last stage settles
 * conflicts between keys. A reader that returns false leaves the setting at its default or at an
 * earlier line's value; the problem goes to the error stream and parsing goes on, so a faulty file
 * still yields settings to run with. ScheduledAt is the lookup used later, while the jukebox runs.
 */
#include "settings.h"

#include "keys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "files/home_folder.h"
#include "listen.h"
#include "win32.h"

namespace {

// Also takes off the carriage return that a Windows line end leaves behind. The cast to unsigned
// char is needed because isspace is undefined for negative values, which bytes of UTF-8 text can
// be.
std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Leaves `out` untouched on a word it does not know, so the caller's default stands. The other
// value readers that ParseSettings uses on a setting directly keep the same rule.
bool ReadSwitch(const std::string& value, bool& out)
{
    const std::string v = Lower(value);
    if (v == "on" || v == "yes" || v == "true" || v == "1")
        out = true;
    else if (v == "off" || v == "no" || v == "false" || v == "0")
        out = false;
    else
        return false;
    return true;
}

bool ReadInteger(const std::string& value, int32_t low, int32_t high, int32_t& out)
{
    int32_t n = 0;
    const char* end = value.data() + value.size();
    // from_chars takes no leading blank or plus sign and reports overflow as an error. The check
    // that `at` reached the end refuses trailing text such as "12x".
    auto [at, error] = std::from_chars(value.data(), end, n);
    if (error != std::errc() || at != end || n < low || n > high)
        return false;
    out = n;
    return true;
}

bool ReadDecibels(const std::string& value, double low, double high, double& out)
{
    std::string v = value;
    // Accepts "-6", "-6dB" and "-6 dB". A bare "dB" is too short to be stripped and then fails as
    // a number.
    if (v.size() > 2 && Lower(v.substr(v.size() - 2)) == "db")
        v = Trim(v.substr(0, v.size() - 2));
    if (v.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it, so an old error would otherwise refuse a
    // good value.
    errno = 0;
    const double n = std::strtod(v.c_str(), &end);
    // strtod also reads "inf" and "nan". A NaN would slip through the range test, as both
    // comparisons are false for it, hence isfinite.
    if (errno != 0 || end != v.c_str() + v.size() || !std::isfinite(n) || n < low || n > high)
        return false;
    out = n;
    return true;
}

// Takes "staff" or any word ReadSwitch knows: on means everyone, off means nobody.
bool ReadAllowed(const std::string& value, Allowed& out)
{
    bool on = false;
    if (Lower(value) == "staff")
        out = Allowed::Staff;
    else if (ReadSwitch(value, on))
        out = on ? Allowed::Everyone : Allowed::Nobody;
    else
        return false;
    return true;
}

// "HH:MM" as minutes after midnight; "24:00" only as the end of a range.
bool ReadClock(const std::string& text, bool end, int32_t& minute)
{
    int32_t hours = 0, minutes = 0;
    // Hour 24 passes ReadInteger but is then accepted just for "24:00" at the end of a range,
    // which gives 1440.
    if (text.size() != 5 || text[2] != ':' || !ReadInteger(text.substr(0, 2), 0, 24, hours)
        || !ReadInteger(text.substr(3), 0, 59, minutes) || (hours == 24 && (!end || minutes != 0)))
        return false;
    minute = hours * 60 + minutes;
    // A range that ends at midnight ends at 24:00, the end of its day.
    if (end && minute == 0)
        minute = 24 * 60;
    return true;
}

// "HH:MM-HH:MM SETTING VALUE".
bool ReadScheduleLine(const std::string& value, ScheduleLine& line)
{
    // Splits on blanks, so the amount has to be one word: "-6dB" is read, while "-6 dB" leaves a
    // fourth word and the line is refused. "22:00-02:00" is 11 characters with the dash at index 5
    // and gives from 1320 and to 120, a range across midnight. On failure `line` may be half
    // filled, so the caller must drop it.
    std::istringstream fields(value);
    std::string range, setting, amount, rest;
    if (!(fields >> range >> setting >> amount) || (fields >> rest) || range.size() != 11
        || range[5] != '-' || !ReadClock(range.substr(0, 5), false, line.from)
        || !ReadClock(range.substr(6), true, line.to) || line.from == line.to)
        return false;
    setting = Lower(setting);
    int32_t n = 0;
    if (setting == "volume") {
        line.setting = ScheduleLine::Setting::Volume;
        return ReadDecibels(amount, MinVolume, MaxVolume, line.value);
    }
    if (setting == "attract_after")
        line.setting = ScheduleLine::Setting::AttractAfter;
    else if (setting == "credits")
        line.setting = ScheduleLine::Setting::Credits;
    else
        return false;
    // Credits go up to 1000 per coin, the quiet before background music up to 86400 seconds, one
    // day. These are the same limits as for the plain settings.
    if (!ReadInteger(amount, 0, setting == "credits" ? 1000 : 86400, n))
        return false;
    line.value = n;
    return true;
}

// "mp3 flac m4a" (blanks or commas between, a leading dot allowed) or "all".
bool ReadSongKinds(const std::string& value, std::vector<std::string>& out)
{
    std::vector<std::string> kinds;
    std::string word;
    // Runs one step past the end, where a blank stands in to finish the last word. ".MP3, flac"
    // gives "mp3" at the comma, nothing at the blank after it, and "flac" at that last step.
    for (size_t i = 0; i <= value.size(); ++i) {
        const char c = i < value.size() ? value[i] : ' ';
        if (c == ' ' || c == '\t' || c == ',') {
            if (word.starts_with('.'))
                word.erase(0, 1);
            if (!word.empty()) {
                if (word.size() > 8)
                    return false;
                for (char& w : word) {
                    if (!std::isalnum(static_cast<unsigned char>(w)))
                        return false;
                    w = static_cast<char>(std::tolower(static_cast<unsigned char>(w)));
                }
                // Duplicates are dropped here, so "all all" counts as a single "all" in the test
                // below.
                if (std::find(kinds.begin(), kinds.end(), word) == kinds.end())
                    kinds.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    // "all" beside another kind is refused as contradictory, and so is a list with no words. `out`
    // is assigned after these checks, so a refused list changes nothing.
    const bool all = std::find(kinds.begin(), kinds.end(), "all") != kinds.end();
    if (kinds.empty() || (all && kinds.size() > 1))
        return false;
    out = kinds;
    return true;
}

// A "#" that begins a line or follows a blank starts a comment; one inside a word is part
// of it (a path such as ~/logs#1/play.log).
void DropComment(std::string& row)
{
    for (size_t i = 0; i < row.size(); ++i)
        if (row[i] == '#' && (i == 0 || row[i - 1] == ' ' || row[i - 1] == '\t')) {
            row.erase(i);
            return;
        }
}

// An absolute path or one in the home folder (~/...).
bool ReadPath(const std::string& value, std::string& out)
{
    // substr(1) drops the tilde and keeps the slash, so "~/logs/a" becomes the home folder
    // followed by "/logs/a". A relative path is refused, as its meaning would depend on the folder
    // the program was started in.
    if (value.rfind("~/", 0) == 0)
        out = orvex::core::home_folder() + value.substr(1);
    else if (!value.empty() && value[0] == '/')
        out = value;
    else
        return false;
    return true;
}

// Reads a whole regular file; a FIFO or a device never blocks start-up.
bool ReadRegularFile(const std::string& path, std::string& text, std::string& why)
{
    // Without O_NONBLOCK, opening a FIFO would wait until something opened it for writing. The
    // type is then checked with fstat on the open descriptor, so the check is about the very file
    // that gets read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        close(fd);
        return false;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    // Taken before close, which may change errno.
    if (n < 0)
        why = std::strerror(errno);
    close(fd);
    // The loop ends with 0 at the end of the file and -1 on an error; after an error `text` may
    // hold a part of the file, to be ignored.
    return n == 0;
}

} // namespace

// Returns the virtual-key code for a name in any letter case, or 0 for an unknown one, which the
// settings also use for "no key".
uint32_t KeyFromName(const std::string& name)
{
    const std::string n = Lower(Trim(name));
    // Virtual-key codes of letters and digits equal their upper-case ASCII characters.
    if (n.size() == 1 && std::isalnum(static_cast<unsigned char>(n[0])))
        return static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(n[0])));
    // "f5" gives VK_F1 + 4. A lone "f" was already taken as the letter above.
    if (n.size() >= 2 && n.size() <= 3 && n[0] == 'f') {
        int32_t f = 0;
        if (ReadInteger(n.substr(1), 1, 12, f))
            return VK_F1 + static_cast<uint32_t>(f - 1);
    }
    static const struct {
        const char* name;
        uint32_t vk;
    } names[] = {
        { "space", VK_SPACE },
        { "tab", VK_TAB },
        { "backspace", VK_BACK },
        { "return", VK_RETURN },
        { "enter", VK_RETURN },
        { "escape", VK_ESCAPE },
        { "insert", VK_INSERT },
        { "delete", VK_DELETE },
        { "home", VK_HOME },
        { "end", VK_END },
        { "pageup", VK_PRIOR },
        { "pagedown", VK_NEXT },
        { "up", VK_UP },
        { "down", VK_DOWN },
        { "left", VK_LEFT },
        { "right", VK_RIGHT },
        { "pause", VK_PAUSE },
        { "kp_multiply", VK_MULTIPLY },
        { "kp_divide", VK_DIVIDE },
        { "kp_add", VK_ADD },
        { "kp_subtract", VK_SUBTRACT },
        { "kp_decimal", VK_DECIMAL },
        { "kp_enter", VK_RETURN },
    };
    for (const auto& entry : names)
        if (n == entry.name)
            return entry.vk;
    return 0;
}

std::string UserFolderPath(const char* xdg_variable, const char* home_folder, const char* name)
{
    // A variable that is unset or holds a relative path is passed over for the folder under home.
    const char* folder = std::getenv(xdg_variable);
    if (folder != nullptr && folder[0] == '/')
        return std::string(folder) + "/orvex/" + name;
    return orvex::core::home_folder() + "/" + home_folder + "/orvex/" + name;
}

std::string SettingsPath()
{
    return UserFolderPath("XDG_CONFIG_HOME", ".config", "orvex.conf");
}

// When a key is repeated, the last good line wins, except for schedule, whose lines add up. `name`
// opens the messages, with the line number where one line is to blame.
Settings ParseSettings(const std::string& text, const std::string& name, std::ostream& errors)
{
    Settings s;
    std::string staff_key_at; // where staff_key was set, for a clash with coin_key
    // Editors on Windows start a UTF-8 file with a byte-order mark.
    size_t line_start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // The counter goes up in the loop header, so blank lines, comments and lines left by
    // `continue` count too and the numbers match those in an editor.
    for (int line = 1; line_start < text.size(); ++line) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = text.size();
        std::string row = text.substr(line_start, line_end - line_start);
        // After a last line without a line break this is one past the size, which ends the loop.
        line_start = line_end + 1;
        // The comment goes before the trim, so "volume = -6 # evenings" leaves no blank after the
        // value.
        DropComment(row);
        row = Trim(row);
        if (row.empty())
            continue;
        const std::string where = name + ":" + std::to_string(line) + ": ";
        // Splits at the first equals sign, so a value such as a path may contain others.
        const size_t equals = row.find('=');
        if (equals == std::string::npos) {
            errors << where << "expected key = value, got \"" << row << "\"\n";
            continue;
        }
        const std::string key = Lower(Trim(row.substr(0, equals)));
        const std::string value = Trim(row.substr(equals + 1));
        bool good = true;
        if (key == "loudness")
            good = ReadSwitch(value, s.loudness);
        else if (key == "attract_after")
            good = ReadInteger(value, 0, 86400, s.attract_after);
        else if (key == "attract_level")
            good = ReadDecibels(value, -60.0, 0.0, s.attract_level);
        else if (key == "volume")
            good = ReadDecibels(value, MinVolume, MaxVolume, s.volume);
        else if (key == "credits")
            good = ReadInteger(value, 0, 1000, s.credits);
        else if (key == "coin_key") {
            const uint32_t vk = KeyFromName(value);
            // A key the jukebox already uses is refused, since OwnerKey checks the coin key before
            // the volume keys and would take it over.
            good = vk != 0 && !IsJukeboxKey(vk);
            if (good)
                s.coin_key = vk;
        } else if (key == "stop_code")
            good = ReadAllowed(value, s.stop_code);
        else if (key == "random_code")
            good = ReadSwitch(value, s.random_code);
        else if (key == "play_log")
            good = ReadPath(value, s.play_log); // the program's own folder is no place for a log
        else if (key == "random_no_repeat")
            good = ReadInteger(value, 0, 100000, s.random_no_repeat);
        else if (key == "strip_detail")
            good = ReadSwitch(value, s.strip_detail);
        else if (key == "restore")
            good = ReadSwitch(value, s.restore);
        else if (key == "staff_key") {
            const uint32_t vk = KeyFromName(value);
            // This clash has its own message, and `continue` skips the general one below. A name
            // that is no key at all falls through to it.
            if (vk != 0 && IsJukeboxKey(vk)) {
                errors << where << "staff_key " << value
                       << " is a key the jukebox already uses (ignored)\n";
                continue;
            }
            good = vk != 0;
            if (good) {
                s.staff_key = vk;
                staff_key_at = where;
            }
        } else if (key == "volume_keys")
            good = ReadAllowed(value, s.volume_keys);
        else if (key == "no_duplicates")
            good = ReadSwitch(value, s.no_duplicates);
        else if (key == "max_waiting")
            good = ReadInteger(value, 0, 100000, s.max_waiting);
        else if (key == "volume_min")
            good = ReadDecibels(value, MinVolume, MaxVolume, s.volume_min);
        else if (key == "volume_max")
            good = ReadDecibels(value, MinVolume, MaxVolume, s.volume_max);
        else if (key == "schedule") {
            // Read into a local first, because a failed read can leave it half filled.
            ScheduleLine scheduled;
            good = ReadScheduleLine(value, scheduled);
            if (good)
                s.schedule.push_back(scheduled);
        } else if (key == "bookkeeping")
            good = ReadSwitch(value, s.bookkeeping);
        else if (key == "songs")
            good = ReadSongKinds(value, s.songs);
        else if (key == "names") {
            const std::string v = Lower(value);
            good = v == "tags" || v == "folders";
            if (good)
                s.names_from_tags = v == "tags";
        } else if (key == "album_digits")
            good = ReadInteger(value, 2, 3, s.album_digits);
        else if (key == "web")
            good = ReadSwitch(value, s.web);
        else if (key == "web_listen") {
            // The address is parsed here just to check it; the setting keeps the text.
            good = ParseListenAddress(value).has_value();
            if (good)
                s.web_listen = value;
        } else if (key == "web_cert")
            good = ReadPath(value, s.web_cert);
        else if (key == "web_key")
            good = ReadPath(value, s.web_key);
        else {
            errors << where << "unknown setting \"" << key << "\" (ignored)\n";
            continue;
        }
        if (!good)
            errors << where << "bad value \"" << value << "\" for " << key << " (ignored)\n";
    }
    // The checks from here on compare keys with each other, so they wait until the whole file is
    // read, as the keys may come in any order.
    if (s.credits > 0 && s.coin_key == 0) {
        errors << name << ": credits needs a coin_key to add them (free play)\n";
        s.credits = 0;
    }
    // Tested first, so with a coin key set erase_if does not run and the schedule stays whole.
    if (s.coin_key == 0 && std::erase_if(s.schedule, [](const ScheduleLine& l) {
            return l.setting == ScheduleLine::Setting::Credits;
        }) > 0)
        errors << name << ": a schedule of credits needs a coin_key (ignored)\n";
    // The coin key wins the clash. The message carries the line where staff_key was set, which is
    // why that was remembered.
    if (s.staff_key != 0 && s.staff_key == s.coin_key) {
        errors << staff_key_at << "staff_key is the coin_key, a key the jukebox already uses "
               << "(ignored)\n";
        s.staff_key = 0;
    }
    // Must come before the volume check below, since std::clamp is undefined when the lower bound
    // is above the upper one. SetVolume relies on the same order.
    if (s.volume_min > s.volume_max) {
        errors << name << ": volume_min is above volume_max (both ignored)\n";
        s.volume_min = MinVolume;
        s.volume_max = MaxVolume;
    }
    if (s.volume < s.volume_min || s.volume > s.volume_max) {
        // With volume = 0 and volume_max = -6, the volume becomes -6, and the message gives the
        // level used.
        s.volume = std::clamp(s.volume, s.volume_min, s.volume_max);
        errors << name << ": volume is outside volume_min to volume_max (" << s.volume
               << " used)\n";
    }
    // One without the other is of no use, so both are cleared.
    if (s.web_cert.empty() != s.web_key.empty()) {
        errors << name
               << ": web_cert and web_key go together (the page makes its own certificate)\n";
        s.web_cert.clear();
        s.web_key.clear();
    }
    return s;
}

// Gives the value in force at `minute` (0 to 1439), or nothing when no line of that kind covers
// it; callers then fall back on the plain setting. Where lines overlap, the later one in the file
// wins.
std::optional<double> ScheduledAt(
    const std::vector<ScheduleLine>& schedule, ScheduleLine::Setting setting, int32_t minute)
{
    std::optional<double> value;
    for (const ScheduleLine& line : schedule) {
        // The start is included and the end is not, so ranges that meet do not overlap. From 1320
        // to 120 crosses midnight and takes the second form: 1400 and 60 are inside, 600 is not.
        const bool inside = line.from < line.to ? minute >= line.from && minute < line.to
                                                : minute >= line.from || minute < line.to;
        if (line.setting == setting && inside)
            value = line.value;
    }
    return value;
}

Settings ReadSettings(const std::string& path, std::ostream& errors)
{
    if (path.empty())
        return {};
    struct stat st { };
    // A missing file is normal and gives the defaults without a word. Another stat error goes on
    // to ReadRegularFile, so a failure there is reported with its reason.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return {};
    std::string text, why;
    if (!ReadRegularFile(path, text, why)) {
        errors << path << ": cannot read the settings: " << why << " (using the defaults)\n";
        return {};
    }
    return ParseSettings(text, path, errors);
}
