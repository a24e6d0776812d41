/*
 * The queue calls in here as a song begins and ends: SongStarts fills one pending record, and
 * SongEnds completes it and writes it to the play log, matching the two by source. SongGain and
 * MeasuredGain give the opener thread a level in dB from the loudness meter and the owner's
 * settings. The strip functions use the artist that the latest SongStarts left behind.
 */
#include "songs.h"
#include "music_library.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "OrvexJukebox.h"
#include "books.h"
#include "jukebase.h"
#include "loudness.h"
#include "owner.h"
#include "play_log.h"
#include "random_picks.h"
#include "win32_files.h"

namespace {

// Shared with the queue's opener thread; set up before it starts, ended after it stops.
std::unique_ptr<LoudnessMeter> Meter;
PlayLog Log;
PlayRecord Record;
PZSOURCE Logged = nullptr; // the source Record belongs to
std::string Artist; // of the song playing, for the strip

} // namespace

void StartSongRecords()
{
    Log.Open(Owner.play_log);
    if (Owner.loudness) {
        Meter = std::make_unique<LoudnessMeter>(LoudnessCachePath());
        Meter->MeasureFolder(orvex_local_path(MusicPath.c_str()));
    }
}

void StopSongRecords()
{
    Meter.reset();
}

void SongStarts(const SongStart& song)
{
    const SongNames names = SongNamesOf(song.folder, song.file);
    Artist = names.artist;
    Remember(song.code);
    // A song given back after a restart was counted when it first began.
    if (!song.resumed)
        CountSong(CurrentTrack, song.attract, song.paid);
    if (Log.IsOpen()) {
        Record = { OwnerNow(), song.code, Artist, names.album, names.title, 0.0, false,
            song.attract    ? "background"
                : song.paid ? "paid"
                            : "free" };
        Logged = song.source;
    }
}

void SongEnds(PZSOURCE source, bool ended, bool attract)
{
    if (!attract)
        AttractEnded();
    // Clearing Logged below makes a second call for the same source write nothing, as when the
    // exit handler follows StopQueue.
    if (Logged == nullptr || source != Logged)
        return;
    int32_t position = 0;
    zerl_source_get_time(source, &position, nullptr);
    Record.seconds = position / 1000.0;
    Record.ended = ended;
    Log.Write(Record);
    Logged = nullptr;
}

double SongGain(const std::string& local_path, bool attract, int budget_ms)
{
    double gain = Meter != nullptr ? Meter->Gain(local_path, budget_ms) : 0.0;
    // Both are in dB, so they add: a gain of 2 with the default level of -12 gives -10.
    return attract ? gain + Owner.attract_level : gain;
}

std::optional<double> MeasuredGain(const std::string& local_path, bool attract)
{
    const double lower = attract ? Owner.attract_level : 0.0;
    if (Meter == nullptr)
        return lower;
    if (const std::optional<double> gain = Meter->Known(local_path))
        return *gain + lower;
    // Not measured yet: the opener keeps the song and asks again until its time runs out.
    return std::nullopt;
}

std::string StripTitle(const std::string& title)
{
    return Owner.strip_detail && !Artist.empty() ? Artist + " - " + title : title;
}

std::string StripSecondLine(int32_t waiting, PZSOURCE source)
{
    if (!Owner.strip_detail)
        return waiting > 0 ? "...." : "";
    std::string line;
    int32_t position = 0, length = -1;
    if (zerl_source_get_time(source, &position, &length) == 1 && length >= 0) {
        // Rounds up to whole seconds: 181500 ms left becomes 182, shown as 3:02. A position past
        // the end gives 0:00.
        const int32_t left = std::max(0, length - position + 999) / 1000;
        char text[32];
        std::snprintf(text, sizeof text, "%d:%02d left", left / 60, left % 60);
        line = text;
    }
    if (waiting > 0)
        line += (line.empty() ? "" : "   ") + std::to_string(waiting) + " waiting";
    return line;
}
