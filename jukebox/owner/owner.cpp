/*
 * Keeps the cabinet's credits, master volume, staff mode and dead-air watch. Key presses come in
 * through OwnerKey, timers 4 and 5 through OwnerTimer and the one-second tick through OwnerTick.
 * They change shared globals such as Credits, FreeCredits and Volume, then invalidate the panel or
 * window so that the next paint shows the new state. StartOwner needs the settings already in
 * Owner, because the first volume comes from them.
 */
#include "owner.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "OrvexJukebox.h"
#include "books.h"
#include "keys.h"
#include "problems.h"
#include "songs.h"
#include "state_file.h"

namespace {

bool Staff = false;
// The schedule's volume at the last tick: a change of it sets the volume.
std::optional<double> ScheduledVolume;
// Dead air: since when a song has been meant to play (0: none is), and whether the
// episode has been said.
DWORD MeantSince = 0;
bool Dead = false;

// Rounds to whole decibels; -0.4 prints as "-0", which is shown as "0".
std::string Decibels(double db)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", db);
    return std::string(text) == "-0" ? "0" : text;
}

void ShowNote(const std::string& note)
{
    PanelNote = note;
    SetTimer(HWindow, NoteTimer, 1000, nullptr);
    InvalidateRect(PreviewPanel, nullptr, TRUE);
}

// The schedule's volume when it changes, and at start-up.
void FollowSchedule(bool first)
{
    // The comparison is with the schedule's last value, not with Volume, so a level set by key
    // survives the ticks. With -10 scheduled and a key press raising it to -8, the next tick still
    // finds -10 equal to -10 and returns.
    const std::optional<double> volume
        = ScheduledAt(Owner.schedule, ScheduleLine::Setting::Volume, MinuteNow());
    if (!first && volume == ScheduledVolume)
        return;
    ScheduledVolume = volume;
    if (first && Owner.volume == 0.0 && !volume)
        return; // as before: the host's 0 dB untouched
    // When a scheduled range ends, the volume is empty and the level goes back to the configured
    // one.
    SetVolume(volume.value_or(Owner.volume));
}

void WatchDeadAir(bool meant_to_play)
{
    if (!meant_to_play) {
        MeantSince = 0;
        if (Dead) {
            Dead = false;
            InvalidateRect(PreviewPanel, nullptr, TRUE);
        }
        return;
    }
    const DWORD now = GetTickCount();
    // 0 means that no song is meant to play, so a tick count of 0 is stored as 1.
    if (MeantSince == 0)
        MeantSince = now == 0 ? 1 : now;
    int32_t quiet = -1, device = 1;
    if (zerl_output_heard(&quiet, &device) != 1)
        return;
    const bool silent = quiet < 0 || quiet >= DeadAirMs;
    // The quiet may have begun before the song did, so the song must also have been due for ten
    // seconds itself. The unsigned subtraction stays right when the tick count wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    if (!Dead && silent && now - MeantSince >= static_cast<DWORD>(DeadAirMs)) {
        Dead = true;
        const char* why = device == 1 ? "the output is silent" : "no sound device";
        std::fprintf(stderr,
            "OrvexJukebox: dead air: nothing heard for %d s while a song plays (%s)\n",
            DeadAirMs / 1000, why);
        NoteWebProblem("dead air", why);
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    } else if (Dead && !silent && device == 1) {
        Dead = false;
        std::fprintf(stderr, "OrvexJukebox: sound again after dead air\n");
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    }
}

} // namespace

void StartOwner()
{
    // Owner was read by start-up, before the library scan it shapes.
    Credits = FreeCredits = 0;
    PanelNote.clear();
    Staff = false;
    Dead = false;
    MeantSince = 0;
    Books = {};
    ShowBooks(false);
    // Set before FollowSchedule, which may return without touching Volume.
    Volume = 0.0;
    FollowSchedule(true);
    StartSongRecords();
    AttractEnded();
}

void StopOwner()
{
    StopSongRecords();
}

bool OwnerKey(UINT key, bool repeated)
{
    // Re-armed before the key is looked at, so a key that is not handled here also prolongs staff
    // mode.
    if (Staff)
        SetTimer(HWindow, StaffTimer, StaffTimeoutMs, nullptr);
    if (Owner.staff_key != 0 && key == Owner.staff_key) {
        if (!repeated)
            SetStaffMode(!Staff);
        return true;
    }
    if (Owner.coin_key != 0 && key == Owner.coin_key) {
        // When the schedule makes this hour free play, a coin still buys the configured number.
        // With credits = 2 and a scheduled 0 at noon, a coin at noon adds 2.
        const int32_t credits = CreditsPerCoin() > 0 ? CreditsPerCoin() : Owner.credits;
        if (credits > 0 && !repeated) {
            // Staff's coin key gives credits; a coin buys them.
            if (Staff)
                GiveCredits(credits);
            else {
                // FreeCredits stays as it is, which is how Charge later tells bought credits from
                // given ones.
                Credits += credits;
                CountCoin();
            }
            MarkChanged();
            InvalidateRect(HWindow, nullptr, FALSE);
        }
        return true;
    }
    int digit = 0;
    const KeyAction action = ActionOf(key, digit);
    if (action != KeyAction::volume_up && action != KeyAction::volume_down)
        return false;
    if (!MayUse(Owner.volume_keys))
        return true; // kept from customers
    SetVolume(Volume + (action == KeyAction::volume_up ? VolumeStep : -VolumeStep));
    ShowNote(Decibels(Volume));
    return true;
}

double SetVolume(double db)
{
    // std::clamp needs volume_min at or below volume_max; ParseSettings resets both when they are
    // crossed.
    Volume = std::clamp(db, Owner.volume_min, Owner.volume_max);
    zerl_set_master_gain(static_cast<float>(Volume));
    return Volume;
}

void GiveCredits(int32_t count)
{
    if (count <= 0)
        return;
    // Both counters rise together, since FreeCredits is a part of Credits and not an addition to
    // it.
    Credits += count;
    FreeCredits += count;
    CountFreeCredits(count);
    MarkChanged();
    InvalidateRect(HWindow, nullptr, FALSE);
}

bool Charge(int32_t cost, std::vector<bool>& paid)
{
    // In free play the entries stay false and no credit is taken.
    paid.assign(static_cast<size_t>(std::max(cost, 0)), false);
    if (CreditsPerCoin() == 0)
        return true;
    if (Credits < cost) {
        Display = CreditMark;
        InvalidateRect(PreviewPanel, nullptr, TRUE);
        return false;
    }
    // The credits staff gave go first.
    const int32_t given = std::min(FreeCredits, cost);
    // With 5 credits, 2 of them given, and a cost of 3, the first two songs are marked unpaid and
    // the third paid; 2 credits remain, none of them given.
    for (int32_t i = given; i < cost; ++i)
        paid[static_cast<size_t>(i)] = true;
    FreeCredits -= given;
    Credits -= cost;
    MarkChanged();
    InvalidateRect(HWindow, nullptr, FALSE);
    return true;
}

void OwnerTimer(UINT_PTR timer)
{
    // A window timer repeats until it is killed, and both of these are meant to fire once.
    KillTimer(HWindow, timer);
    if (timer == NoteTimer) {
        PanelNote.clear();
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    } else if (timer == StaffTimer) {
        SetStaffMode(false);
    }
}

void OwnerTick(bool meant_to_play)
{
    FollowSchedule(false);
    WatchDeadAir(meant_to_play);
}

bool StaffMode()
{
    return Staff;
}

void SetStaffMode(bool on)
{
    Staff = on;
    if (on)
        SetTimer(HWindow, StaffTimer, StaffTimeoutMs, nullptr);
    else {
        // Leaving staff mode, by key or by time-out, also closes the bookkeeping page.
        KillTimer(HWindow, StaffTimer);
        ShowBooks(false);
    }
    InvalidateRect(PreviewPanel, nullptr, TRUE);
    InvalidateRect(HWindow, nullptr, FALSE);
}

bool MayUse(Allowed allowed)
{
    // Staff may use what customers may not, even what the owner turned off for them.
    return allowed == Allowed::Everyone || Staff;
}

bool DeadAir()
{
    return Dead;
}

std::string PanelIdleText()
{
    if (Dead)
        return DeadAirMark;
    return Staff ? StaffMark : "";
}

void PaintCredits(HDC dc, int32_t x, int32_t y)
{
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, HFont_T3);
    // Drawn before the credits check, so the staff line appears on a cabinet without credits too.
    if (Staff) {
        const std::string text = "STAFF MODE";
        SetTextColor(dc, RGB(0, 255, 255));
        TextOutA(dc, x, y - 20, text.c_str(), static_cast<int>(text.size()));
    }
    if (!CreditsInUse())
        return;
    const std::string text
        = "Credits " + std::to_string(Credits) + (CreditsPerCoin() == 0 ? "   free play" : "");
    SetTextColor(dc, RGB(255, 255, 0));
    TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}
