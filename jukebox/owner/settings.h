// The owner's settings, read once at start-up from orvex.conf. Every default is the
// free-play jukebox with no settings at all.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

inline constexpr double MinVolume = -40.0;
inline constexpr double MaxVolume = 0.0;

// Who may use a code or a key.
enum class Allowed { Nobody, Everyone, Staff };

// A `schedule = HH:MM-HH:MM SETTING VALUE` line: from `from` up to `to` (minutes after
// midnight, local time; `to` before `from` runs across midnight) SETTING is VALUE.
struct ScheduleLine {
    enum class Setting { Volume, AttractAfter, Credits };
    int32_t from = 0, to = 0;
    Setting setting = Setting::Volume;
    double value = 0;
    bool operator==(const ScheduleLine&) const = default;
};

struct Settings {
    bool loudness = false; // play every song at one loudness
    int32_t attract_after = 0; // seconds of quiet before background music; 0: never
    double attract_level = -12.0; // dB of background music below normal
    double volume = 0.0; // master gain in dB, -40 to 0
    int32_t credits = 0; // songs per coin; 0: free play
    uint32_t coin_key = 0; // the virtual key a coin acceptor types; 0: none
    Allowed stop_code = Allowed::Everyone; // 9999 empties the queue
    bool random_code = true; // 0000 queues random songs
    std::string play_log; // file one line per song played is appended to; empty: none
    int32_t random_no_repeat = 0; // songs 0000 keeps from playing again
    bool strip_detail = false; // artist, title, time left and songs waiting in the strip
    bool restore = false; // the queue and the song playing come back after a restart (always
                          // with credits on)
    uint32_t staff_key = 0; // the key that turns staff mode on and off; 0: none
    Allowed volume_keys = Allowed::Everyone; // keypad * and /
    bool no_duplicates = false; // a song playing or waiting cannot be chosen again
    int32_t max_waiting = 0; // songs that may wait; 0: no limit
    double volume_min = MinVolume, volume_max = MaxVolume; // what the keys and the schedule keep to
    std::vector<ScheduleLine> schedule; // in the order written; the last that applies wins
    bool bookkeeping = false; // counters kept in the state file (always with credits on)
    // The kinds of file that are songs, by extension (lower case, no dot); "all": every
    // kind the host and its plug-ins play.
    std::vector<std::string> songs { "mp3" };
    bool names_from_tags = false; // names = tags: artist, album and titles from the tags
    int32_t album_digits = 2; // 3: five-digit codes
    bool web = false; // the owner's page
    std::string web_listen = "127.0.0.1:8080"; // ADDRESS:PORT; HTTPS only off localhost
    std::string web_cert, web_key; // the page's certificate and key; empty: one made for it
};

// $XDG_VARIABLE/orvex/NAME, else ~/HOME_FOLDER/orvex/NAME (the XDG base folders); ~ is
// the account's home where $HOME is not set.
std::string UserFolderPath(const char* xdg_variable, const char* home_folder, const char* name);

// $XDG_CONFIG_HOME/orvex/orvex.conf, else ~/.config/orvex/orvex.conf.
std::string SettingsPath();

// Reads `key = value` lines; `#` at the start of a line or after a blank starts a
// comment, and a byte-order mark at the start of the file is skipped. An unknown key, a bad value
// or an unreadable file is reported on `errors` as "file:line: ..." and otherwise ignored. A
// missing file gives the defaults silently.
Settings ReadSettings(const std::string& path, std::ostream& errors);

// Parses the text of a settings file; `name` is the file name used in reports.
Settings ParseSettings(const std::string& text, const std::string& name, std::ostream& errors);

// The virtual key of a key name such as "C", "F5", "Insert" or "KP_Multiply"; 0 when
// the name is unknown.
uint32_t KeyFromName(const std::string& name);

// The value the schedule gives `setting` at `minute` after midnight; nothing when no
// line applies then.
std::optional<double> ScheduledAt(
    const std::vector<ScheduleLine>& schedule, ScheduleLine::Setting setting, int32_t minute);
