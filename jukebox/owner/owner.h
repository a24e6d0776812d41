// What a cabinet's owner sets in orvex.conf, on top of the free-play jukebox: credits,
// the volume keys, background music, even loudness, the play log and a fuller strip.
// With no settings every procedure here leaves the jukebox as it was.
//
// These are the hooks the queue calls, in one direction: the owner features never start
// or end a song themselves. All run on the window thread, but SongGain, which the
// queue's opener thread calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings.h"
#include "win32.h"
#include "zerl.h"

inline constexpr const char* CreditMark = " CR ";
inline constexpr double VolumeStep = 2.0;
// The first song chosen may wait this long to be measured; one that follows, none.
inline constexpr int FirstSongBudgetMs = 300;
inline constexpr int AttractFadeMs = 500;
// Timers of the main window besides timer 1 (the tick) and timer 2 (a code's time-out).
inline constexpr UINT_PTR FadeTimer = 3;
inline constexpr UINT_PTR NoteTimer = 4;

extern Settings Owner; // read once at start-up
extern int32_t Credits;
extern double Volume;
// Shown in the preview panel instead of the typed digits for a second ("-12").
extern std::string PanelNote;

// After zerl_init and the library scan: reads the settings (problems on stderr), sets
// the volume, opens the play log and starts measuring the library.
void StartOwner();
// At shut-down, after the song playing was ended: the meter ends.
void StopOwner();

// The coin key and the volume keys; true when the key was one of them.
bool OwnerKey(UINT key, bool repeated);
// Takes `cost` credits; false, with " CR " in the panel, when there are too few.
bool Charge(int32_t cost);
// Timer 4: the panel's note goes.
void OwnerTimer(UINT_PTR timer);

// A song starts: the log's record and the strip's artist.
struct SongStart {
    PZSOURCE source;
    std::string code, folder, file;
    bool attract; // background music
};
void SongStarts(const SongStart& song);
// The song playing ends (`ended`) or is stopped; before its source is destroyed.
void SongEnds(PZSOURCE source, bool ended, bool attract);
// [any thread] The gain a song plays at: its loudness correction, background music
// lower; waits at most `budget_ms` for a measurement.
double SongGain(const std::string& local_path, bool attract, int budget_ms);
// [any thread] The gain once the song is measured (measured ahead of the others until
// then); nothing while it is not.
std::optional<double> MeasuredGain(const std::string& local_path, bool attract);

// Background music: due on the one-second tick after the quiet the owner set; the quiet
// starts again when a customer's song ends or background music gives way.
bool AttractDue(bool playing, bool attract);
void AttractEnded();

// The line drawn for the song playing: with strip_detail its artist too.
std::string StripTitle(const std::string& title);
// The second line: "...." while songs wait, or with strip_detail the time left of
// `source` and how many wait; empty when nothing is to be drawn.
std::string StripSecondLine(int32_t waiting, PZSOURCE source);
void PaintCredits(HDC dc, int32_t x, int32_t y);
