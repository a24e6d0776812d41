// What a cabinet's owner sets in orvex.conf, on top of the free-play jukebox: credits,
// the volume keys, background music, even loudness, the play log and a fuller strip.
// With no settings every procedure here leaves the jukebox as it was.
//
// Threads: the song playing changes on the window thread and on the host's notifier
// thread (OrvexJukebox.cpp's queue lock). What follows the song playing (background
// music, the play log's record, the strip's artist, the quiet before background music)
// is touched only with that lock held, by the procedures marked so. Credits, the volume
// and the panel's note belong to the window thread.
#pragma once

#include <cstdint>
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
extern bool Attract; // [lock] the song playing is background music
// Shown in the preview panel instead of the typed digits for a second ("-12").
extern std::string PanelNote;

// After zerl_init and the library scan: reads the settings (problems on stderr), sets
// the volume, opens the play log and starts measuring the library.
void StartOwner();
// [lock] At shut-down: the song playing is logged as stopped and the meter ends.
void StopOwner();

// The coin key and the volume keys; true when the key was one of them.
bool OwnerKey(UINT key, bool repeated);
// Takes `cost` credits; false, with " CR " in the panel, when there are too few.
bool Charge(int32_t cost);
// [lock] A customer's code or the stop code: background music fades out and is
// forgotten; the playing state is idle afterwards.
void EndAttract();
// [lock] Background music: a random song; `follow_on` when it follows one that ended.
void PlayAttract(bool follow_on);
// [lock] The one-second tick: background music after the quiet, the strip's time left.
// True when a background song started.
bool OwnerTick();
// Timers 3 and 4 (without the lock).
void OwnerTimer(UINT_PTR timer);

// [lock] A song's source is made and not yet played: its gain, the log's record.
// `follow_on` when it follows another without a pause.
void SongStarting(PZSOURCE source, const std::string& code, const std::string& folder,
    const std::string& file, const std::string& local_path, bool follow_on);
// [lock] The head of the queue is measured before its turn, so it starts at once at
// its level.
void PrefetchNext();
// [lock] The song playing ends (`ended`) or is stopped; before its source is destroyed.
void SongEnding(PZSOURCE source, bool ended);
// For random_no_repeat: marks a code as played or queued, and asks whether it was lately.
void Remember(const std::string& code);
bool PlayedLately(const std::string& code);

// [lock] The line drawn for the song playing: with strip_detail its artist too, and
// background music marked.
std::string StripTitle(const std::string& title);
// The second line: "...." while songs wait, or with strip_detail the time left of
// `source` and how many wait; empty when nothing is to be drawn.
std::string StripSecondLine(int32_t waiting, PZSOURCE source);
void PaintCredits(HDC dc, int32_t x, int32_t y);
