// The state file: what a restart (a crash, a power cut, the package's restart) must give
// back. Kept when credits are on or the owner asks for it (restore = on).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SavedEntry {
    std::string code; // "0512"
    std::string file; // the song's path as chosen, "C:\MUSIC\...\song.mp3"
    bool paid = false; // chosen with a credit bought by a coin
    bool operator==(const SavedEntry&) const = default;
};

// The bookkeeping of one day.
struct DayCounts {
    int64_t coins = 0;
    int64_t free_credits = 0; // credits staff gave
    int64_t paid = 0, free = 0, background = 0; // songs played
    bool operator==(const DayCounts&) const = default;
    DayCounts& operator+=(const DayCounts& other);
};

struct Counters {
    std::string period; // "2026-12-01": the day the period began; empty: none yet
    std::map<std::string, DayCounts> days; // by local date "YYYY-MM-DD"
    std::string month; // "2026-12": the month `songs` counts
    std::map<std::string, int64_t> songs; // plays by the song's file
    bool operator==(const Counters&) const = default;
};
// Days older than this many are dropped from the state file.
inline constexpr size_t KeptDays = 400;

struct SavedState {
    int32_t credits = 0;
    int32_t free_credits = 0; // of `credits`, those staff gave
    bool playing = false;
    SavedEntry current; // the song playing
    int32_t position_ms = 0; // how far it had played
    std::vector<SavedEntry> queue;
    Counters counters; // none in a file written before there were counters
    bool operator==(const SavedState&) const = default;
};

// $XDG_STATE_HOME/orvex/state, else ~/.local/state/orvex/state.
std::string StatePath();

std::string EncodeState(const SavedState& state);
// False when the text is not a whole state file.
bool DecodeState(const std::string& text, SavedState& state);

// The state at `path`; a missing file gives the empty state. A file that cannot be read
// is said on stderr with its path, kept beside it as PATH.bad, and the empty state
// returned.
SavedState LoadState(const std::string& path);
// Written whole (temporary file, flush, rename); a failure said on stderr once per run
// of failures.
bool SaveState(const std::string& path, const SavedState& state);

// The state has changed since it was last written; the window procedure writes it.
void MarkChanged();
// True once after each change.
bool TakeChanged();
