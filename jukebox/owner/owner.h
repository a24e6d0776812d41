// What a cabinet's owner sets in orvex.conf, on top of the free-play jukebox: credits,
// the volume keys and their guard, the schedule, background music, even loudness, the
// play log, a fuller strip, staff mode, fair play, bookkeeping and dead air.
// With no settings every procedure here leaves the jukebox as it was.
//
// These are the hooks the queue and the selection call, in one direction: the owner
// features never start or end a song themselves. All run on the window thread, but
// SongGain and MeasuredGain, which the queue's opener thread calls.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"
#include "state_file.h"
#include "win32.h"
#include "zerl.h"

inline constexpr const char* CreditMark = " CR ";
// Refused by fair play: the song plays or waits already; too many songs wait.
inline constexpr const char* DuplicateMark = " DU ";
inline constexpr const char* FullMark = "FULL";
// In the panel while it has nothing else to show.
inline constexpr const char* StaffMark = "STAF";
inline constexpr const char* DeadAirMark = "DEAD";
inline constexpr double VolumeStep = 2.0;
// The first song chosen may wait this long to be measured; one that follows, none.
inline constexpr int FirstSongBudgetMs = 300;
inline constexpr int AttractFadeMs = 500;
// Timers of the main window besides timer 1 (the tick) and timer 2 (a code's time-out).
inline constexpr UINT_PTR FadeTimer = 3;
inline constexpr UINT_PTR NoteTimer = 4;
inline constexpr UINT_PTR StaffTimer = 5;
// Staff mode ends by itself after this long without a key.
inline constexpr UINT StaffTimeoutMs = 5 * 60 * 1000;
// A song meant to play with nothing heard this long is dead air.
inline constexpr int32_t DeadAirMs = 10000;

// The staff codes, typed in staff mode: the stop code with its last digit changed, 9991 to
// 9994 (99991 to 99994 with five-digit codes). The stop code works there too.
inline constexpr char SkipDigit = '1'; // the song playing ends, the next plays
inline constexpr char RemoveLastDigit = '2'; // the entry queued last goes
inline constexpr char BooksDigit = '3'; // the bookkeeping page, shown or hidden
inline constexpr char NewPeriodDigit = '4'; // the total starts again from today

extern Settings Owner; // read once at start-up
extern int32_t Credits;
extern int32_t FreeCredits; // of Credits, those staff gave
extern double Volume;
// Shown in the preview panel instead of the typed digits for a second ("-12").
extern std::string PanelNote;
// The bookkeeping, kept in the state file with Credits.
extern Counters Books;

// After zerl_init and the library scan: reads the settings (problems on stderr), sets
// the volume, opens the play log and starts measuring the library.
void StartOwner();
// At shut-down, after the song playing was ended: the meter ends.
void StopOwner();

// The clock of the schedule and the bookkeeping, local time by the time zone: the
// system's, or (tests) another; null gives the system's back.
std::time_t OwnerNow();
void SetOwnerClock(std::time_t (*clock)());
// Minutes after midnight now, local time.
int32_t MinuteNow();
// "2026-12-25" for a time; `days_before` days earlier by the calendar.
std::string DateOf(std::time_t when, int days_before = 0);

// The staff key, the coin key and the volume keys; true when the key was one of them.
// Any key in staff mode keeps it on for another 5 minutes.
bool OwnerKey(UINT key, bool repeated);
// Takes `cost` credits, those staff gave first; false, with " CR " in the panel, when
// there are too few. `paid` says by song whether a coin paid for it.
bool Charge(int32_t cost, std::vector<bool>& paid);
// Timers 4 (the panel's note goes) and 5 (staff mode ends).
void OwnerTimer(UINT_PTR timer);
// The one-second tick: the schedule's changes, the bookkeeping's day, dead air.
// `meant_to_play`: a song is playing (or should be).
void OwnerTick(bool meant_to_play);

// Staff mode: on and off by the staff key, off after 5 minutes without a key.
bool StaffMode();
void SetStaffMode(bool on);
// Who a code or key set to `allowed` is for, now.
bool MayUse(Allowed allowed);
// The bookkeeping page over the cards.
bool BooksShown();
void ShowBooks(bool shown);
void PaintBooks(HDC dc);
// The total counts from today on; the days and the month stay.
void StartNewPeriod();
// The counts of the days from `first` to `last` ("YYYY-MM-DD", both included).
DayCounts CountedBetween(const std::string& first, const std::string& last);
// The customers' songs played most this month, most first: their files and plays.
std::vector<std::pair<std::string, int64_t>> PlayedMost(size_t count);

// Fair play: of `entries` (what a code asks for), those that may wait beside `present`
// (the song playing and those waiting, CodesPresent), `waiting` songs waiting and, when
// `idle`, none playing. Songs present already are left out; what remains must fit
// max_waiting, but for 0000 (`random`), which takes what fits. None, with " DU " or
// "FULL" in the panel, refuses the code.
std::vector<std::string> FairEntries(const std::vector<std::string>& entries,
    const std::vector<std::string>& present, int32_t waiting, bool idle, bool random);

// The master volume within volume_min and volume_max; the level set.
double SetVolume(double db);
// Credits are on, or the schedule turns them on at times.
bool CreditsInUse();
// Songs per coin now (the schedule may change it); 0: free play.
int32_t CreditsPerCoin();
// Credits that cost no coin, counted as given free.
void GiveCredits(int32_t count);
// Seconds of quiet before background music now (the schedule may change it).
int32_t AttractAfterNow();

// Whether the jukebox has had dead air for 10 s and not yet sound again.
bool DeadAir();

// A song starts: the log's record, the counters and the strip's artist.
struct SongStart {
    PZSOURCE source;
    std::string code, folder, file;
    bool attract; // background music
    bool paid; // a coin paid for it
    bool resumed; // given back by a restart: counted when it first began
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
// The credits and, in staff mode, the staff line above the strip.
void PaintCredits(HDC dc, int32_t x, int32_t y);
// What the preview panel shows while no digits are typed: a note, dead air, staff mode.
std::string PanelIdleText();
