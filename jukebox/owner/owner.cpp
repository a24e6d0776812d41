#include "owner.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "OrvexJukebox.h"
#include "keys.h"
#include "songs.h"
#include "state_file.h"

Settings Owner;
int32_t Credits = 0;
double Volume = 0.0;
std::string PanelNote;

namespace {

std::string Decibels(double db)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", db);
    return std::string(text) == "-0" ? "0" : text;
}

} // namespace

void StartOwner()
{
    // Owner was read by start-up, before the library scan it shapes.
    Credits = 0;
    PanelNote.clear();
    Volume = Owner.volume;
    if (Volume != 0.0)
        zerl_set_master_gain(static_cast<float>(Volume));
    StartSongRecords();
    AttractEnded();
}

void StopOwner()
{
    StopSongRecords();
}

bool OwnerKey(UINT key, bool repeated)
{
    if (Owner.coin_key != 0 && key == Owner.coin_key) {
        if (Owner.credits > 0 && !repeated) {
            Credits += Owner.credits;
            MarkChanged();
            InvalidateRect(HWindow, nullptr, FALSE);
        }
        return true;
    }
    int digit = 0;
    const KeyAction action = ActionOf(key, digit);
    if (action != KeyAction::volume_up && action != KeyAction::volume_down)
        return false;
    const double step = action == KeyAction::volume_up ? VolumeStep : -VolumeStep;
    Volume = std::clamp(Volume + step, MinVolume, MaxVolume);
    zerl_set_master_gain(static_cast<float>(Volume));
    PanelNote = Decibels(Volume);
    SetTimer(HWindow, NoteTimer, 1000, nullptr);
    InvalidateRect(PreviewPanel, nullptr, TRUE);
    return true;
}

bool Charge(int32_t cost)
{
    if (Owner.credits == 0)
        return true;
    if (Credits < cost) {
        Display = CreditMark;
        InvalidateRect(PreviewPanel, nullptr, TRUE);
        return false;
    }
    Credits -= cost;
    MarkChanged();
    InvalidateRect(HWindow, nullptr, FALSE);
    return true;
}

void OwnerTimer(UINT_PTR timer)
{
    KillTimer(HWindow, timer);
    if (timer == NoteTimer) {
        PanelNote.clear();
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    }
}

void PaintCredits(HDC dc, int32_t x, int32_t y)
{
    if (Owner.credits == 0)
        return;
    const std::string text = "Credits " + std::to_string(Credits);
    SetTextColor(dc, RGB(255, 255, 0));
    SetBkMode(dc, TRANSPARENT);
    SelectObject(dc, HFont_T3);
    TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}
