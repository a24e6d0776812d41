// The state file: what a restart (a crash, a power cut, the package's restart) must give
// back. Kept when credits are on or the owner asks for it (restore = on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SavedEntry {
    std::string code; // "0512"
    std::string file; // the song's path as chosen, "C:\MUSIC\...\song.mp3"
    bool operator==(const SavedEntry&) const = default;
};

struct SavedState {
    int32_t credits = 0;
    bool playing = false;
    SavedEntry current; // the song playing
    int32_t position_ms = 0; // how far it had played
    std::vector<SavedEntry> queue;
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
