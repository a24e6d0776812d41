#include "owner.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "OrvexJukebox.h"
#include "code_width.h"
#include "loudness.h"
#include "music_library.h"
#include "play_log.h"
#include "queue.h"
#include "random_picks.h"
#include "win32_files.h"

Settings Owner;
int32_t Credits = 0;
double Volume = 0.0;
bool Attract = false;
std::string PanelNote;

namespace {

// With the queue's lock held.
std::unique_ptr<LoudnessMeter> Meter;
PlayLog Log;
PlayRecord Record;
PZSOURCE Logged = nullptr; // the source Record belongs to
std::string Artist; // of the song playing, for the strip
std::vector<PZSOURCE> Fading; // background music on its way out
DWORD QuietSince = 0;
std::string NextAttract; // the background song after this one, measured ahead

// Codes played or queued, newest last; 0000 draws on the window thread, background
// music with the queue's lock.
std::mutex RecentLock;
std::deque<std::string> Recent;

std::string Decibels(double db)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", db);
    return std::string(text) == "-0" ? "0" : text;
}

// The local path of a code's song; empty when there is none.
std::string LocalPathOf(const std::string& code)
{
    int32_t album = 0, track = 0;
    std::string folder, file;
    if (!ReadCode(code, album, track) || !SongFileOf(album, track, folder, file))
        return {};
    return orvex_local_path((MusicPath + folder + "\\" + file).c_str());
}

} // namespace

void StartOwner()
{
    // Owner was read by start-up, before the library scan it shapes.
    Credits = 0;
    Attract = false;
    PanelNote.clear();
    {
        std::lock_guard guard(RecentLock);
        Recent.clear();
    }
    Volume = Owner.volume;
    if (Volume != 0.0)
        zerl_set_master_gain(static_cast<float>(Volume));
    Log.Open(Owner.play_log);
    if (Owner.loudness) {
        Meter = std::make_unique<LoudnessMeter>(LoudnessCachePath());
        Meter->MeasureFolder(orvex_local_path(MusicPath.c_str()));
    }
    QuietSince = GetTickCount();
}

void StopOwner()
{
    if (Playing && GS != nullptr)
        SongEnding(GS, false);
    Meter.reset();
}

bool OwnerKey(UINT key, bool repeated)
{
    if (Owner.coin_key != 0 && key == Owner.coin_key) {
        if (Owner.credits > 0 && !repeated) {
            Credits += Owner.credits;
            InvalidateRect(HWindow, nullptr, FALSE);
        }
        return true;
    }
    if (key != VK_MULTIPLY && key != VK_DIVIDE)
        return false;
    const double step = key == VK_MULTIPLY ? VolumeStep : -VolumeStep;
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
    InvalidateRect(HWindow, nullptr, FALSE);
    return true;
}

void EndAttract()
{
    if (!Attract)
        return;
    if (Playing && GS != nullptr) {
        SongEnding(GS, false);
        // Faded out rather than cut, and never heard of again; destroyed by the timer,
        // outside the lock its notice may be waiting for.
        zerl_source_set_finish_callback(GS, nullptr);
        zerl_source_set_gain(GS, -120.0f, AttractFadeMs); // silence
        Fading.push_back(GS);
        SetTimer(HWindow, FadeTimer, AttractFadeMs + 20, nullptr);
    }
    GS = nullptr;
    Playing = false;
    Attract = false;
    QuietSince = GetTickCount();
}

void PlayAttract(bool follow_on)
{
    Attract = true;
    for (int tries = 0; tries < 20; ++tries) {
        std::string code = std::exchange(NextAttract, {});
        if (code.empty())
            code = RandomCode();
        if (code.empty())
            break; // no album has songs
        if (StartEntry(code, follow_on)) {
            NextAttract = RandomCode();
            if (Meter != nullptr)
                if (const std::string path = LocalPathOf(NextAttract); !path.empty())
                    Meter->Prefetch(path);
            return;
        }
    }
    Attract = false; // nothing here plays
    Playing = false;
    QuietSince = GetTickCount();
}

bool OwnerTick()
{
    const DWORD now = GetTickCount();
    if (Playing && !Attract)
        QuietSince = now;
    if (Owner.strip_detail && Playing)
        InvalidateRect(HWindow, nullptr, FALSE);
    if (Owner.attract_after <= 0 || Playing
        || now - QuietSince < static_cast<DWORD>(Owner.attract_after) * 1000)
        return false;
    PlayAttract(false);
    return Playing;
}

void OwnerTimer(UINT_PTR timer)
{
    KillTimer(HWindow, timer);
    if (timer == FadeTimer) {
        std::vector<PZSOURCE> faded;
        {
            std::lock_guard guard(QueueLockOf());
            faded.swap(Fading);
        }
        for (PZSOURCE source : faded)
            zerl_source_destroy(source);
    } else if (timer == NoteTimer) {
        PanelNote.clear();
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    }
}

void SongStarting(PZSOURCE source, const std::string& code, const std::string& folder,
    const std::string& file, const std::string& local_path, bool follow_on)
{
    const SongNames names = SongNamesOf(folder, file);
    Artist = names.artist;
    Remember(code);
    double gain = 0.0;
    if (Meter != nullptr)
        gain = Meter->Gain(local_path, follow_on ? 0 : FirstSongBudgetMs);
    if (Attract)
        gain += Owner.attract_level;
    if (gain != 0.0)
        zerl_source_set_gain(source, static_cast<float>(gain), 0);
    if (Log.IsOpen()) {
        Record = { std::time(nullptr), code, Artist, names.album, names.title, 0.0, false };
        Logged = source;
    }
}

void PrefetchNext()
{
    if (Meter != nullptr && Playlist->Count() > 0)
        if (const std::string next = LocalPathOf((*Playlist)[0]); !next.empty())
            Meter->Prefetch(next);
}

void SongEnding(PZSOURCE source, bool ended)
{
    if (!Attract)
        QuietSince = GetTickCount();
    if (Logged == nullptr || source != Logged)
        return;
    int32_t position = 0;
    zerl_source_get_time(source, &position, nullptr);
    Record.seconds = position / 1000.0;
    Record.ended = ended;
    Log.Write(Record);
    Logged = nullptr;
}

void Remember(const std::string& code)
{
    if (Owner.random_no_repeat <= 0 || code.empty())
        return;
    std::lock_guard guard(RecentLock);
    Recent.push_back(code);
    while (Recent.size() > static_cast<size_t>(Owner.random_no_repeat))
        Recent.pop_front();
}

bool PlayedLately(const std::string& code)
{
    std::lock_guard guard(RecentLock);
    return std::find(Recent.begin(), Recent.end(), code) != Recent.end();
}

std::string StripTitle(const std::string& title)
{
    if (!Owner.strip_detail && !Attract)
        return title;
    std::string line = Owner.strip_detail && !Artist.empty() ? Artist + " - " + title : title;
    // The preview panel stands 360 pixels to the right: about 34 characters of the face.
    const size_t room = Attract ? 30 : 34;
    if (line.size() > room)
        line = line.substr(0, room - 3) + "...";
    return Attract ? "~ " + line + " ~" : line;
}

std::string StripSecondLine(int32_t waiting, PZSOURCE source)
{
    if (!Owner.strip_detail)
        return waiting > 0 ? "...." : "";
    std::string line;
    int32_t position = 0, length = -1;
    if (zerl_source_get_time(source, &position, &length) == 1 && length >= 0) {
        const int32_t left = std::max(0, length - position + 999) / 1000;
        char text[32];
        std::snprintf(text, sizeof text, "%d:%02d left", left / 60, left % 60);
        line = text;
    }
    if (waiting > 0)
        line += (line.empty() ? "" : "   ") + std::to_string(waiting) + " waiting";
    return line;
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
