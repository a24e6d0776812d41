/*
 * Gathers typed digits into Display and, once a code is whole, turns it into one action. Staff
 * codes are tried first, then the stop code; what is left names random songs, a whole album or one
 * song. The entries found pass FairEntries and then Charge, and reach the queue only when both let
 * them through.
 */
#include "selection.h"

#include <vector>

#include "OrvexJukebox.h"
#include "code_width.h"
#include "codes.h"
#include "owner.h"
#include "queue.h"
#include "random_picks.h"
#include "staff.h"

void AddFigure(const std::string& Fig)
{
    PanelNote.clear();
    // A whole code stays shown until the next digit, which starts afresh: with four-digit codes
    // the fifth digit clears the first four.
    if (Display.size() >= size_t(CodeLength()))
        Display.clear();
    Display += Fig;
    InvalidateRect(PreviewPanel, nullptr, TRUE);
    if (Display.size() != size_t(CodeLength()))
        return;
    if (StaffCode(Display))
        return;
    if (Display == StopCode() && MayUse(Owner.stop_code)) {
        StaffStopAll();
        return;
    }
    int32_t album = 0, track = 0;
    if (!ReadCode(Display, album, track))
        album = track = 0;
    std::vector<std::string> entries;
    const bool random = album == 0 && track == 0;
    if (random) {
        // With no_duplicates, a hundred songs none of which plays or waits already.
        entries = Owner.random_code ? RandomEntries(Owner.no_duplicates, CodesPresent())
                                    : std::vector<std::string> {};
        if (entries.empty()) {
            ShowError();
            return;
        }
    }
    if (album < 0 || album > DList->Count()) {
        ShowError();
        return;
    }
    if (track == 0 && album >= 1)
        entries = AlbumEntries(album);
    if (track < 0 || track > TracksOf(album)) {
        ShowError();
        return;
    }
    if (track >= 1 && album >= 1)
        entries.push_back(Display);
    // Filtered before charging, so that only the entries that remain cost a credit.
    entries = FairEntries(entries, CodesPresent(), SongsWaiting(), QueueIdle(), random);
    if (entries.empty())
        return;
    // Each song a credit: a whole album as many as its songs, 0000 what it queues.
    std::vector<bool> paid;
    if (!Charge(static_cast<int32_t>(entries.size()), paid))
        return;
    Enqueue(entries, paid);
    InvalidateRect(HWindow, nullptr, FALSE);
}
