#include "queue.h"

#include <atomic>

#include "OrvexJukebox.h"
#include "codes.h"
#include "owner.h"

namespace {

// The queue and the playing state (Playlist, GS, Playing, SongPlaying, CurrentTrack) are
// shared by the window thread and the host's notifier thread, which starts the next song
// itself so that nothing the window thread does delays it. Never destroyed: a notice may
// still come while the process ends.
std::mutex& QueueLock = *new std::mutex;
// Set at shut-down: a notice that comes later leaves the queue alone.
bool Closing = false;
std::atomic<uint64_t> Started { 0 };
std::chrono::steady_clock::time_point StartedAt;

} // namespace

std::mutex& QueueLockOf()
{
    return QueueLock;
}

bool StartEntry(const std::string& entry, bool FollowOn)
{
    int32_t album = 0, track = 0;
    if (entry.size() != 4 || !ReadNumber(entry, 0, album) || !ReadNumber(entry, 2, track))
        return false;
    if (album < 1 || album > DList->Count())
        return false;
    // A list of its own: TList belongs to the cards, drawn on the window thread.
    std::unique_ptr<StringList> songs;
    ListDirectories(songs, AlbumFolder(album), 2);
    if (track < 1 || track > songs->Count())
        return false;
    std::string path = AlbumFolder(album) + (*songs)[track - 1];
    // The host opens local files; the jukebox's paths are Windows paths.
    const std::string local = orvex_local_path(path.c_str());
    PZSOURCE source = zerl_source_create_from_file(local.c_str(), 0);
    if (source == nullptr)
        return false;
    SongStarting(source, entry, (*DList)[album - 1], (*songs)[track - 1], local, FollowOn);
    GS = source;
    SongPlaying = GetSongName((*songs)[track - 1]);
    CurrentTrack = path;
    zerl_source_play(GS, 0);
    zerl_source_set_finish_callback(GS, NextSong);
    Playing = true;
    StartedAt = std::chrono::steady_clock::now();
    ++Started;
    return true;
}

namespace {

// Starts the head of the queue; an entry that cannot be played is dropped for the next.
// True when one was dropped. With QueueLock held.
bool StartHead(bool follow_on)
{
    Playing = false;
    bool dropped = false;
    while (Playlist->Count() > 0) {
        std::string entry = (*Playlist)[0];
        Playlist->Delete(0);
        if (StartEntry(entry, follow_on)) {
            // The song after it is measured while this one plays.
            PrefetchNext();
            return dropped;
        }
        dropped = true;
    }
    SongPlaying = " ";
    return dropped;
}

} // namespace

// [window thread] What a change of the song playing shows.
void ShowSongChange(bool dropped)
{
    if (dropped)
        ShowError();
    else
        InvalidateRect(PreviewPanel, nullptr, TRUE);
    InvalidateRect(HWindow, nullptr, FALSE);
}

// The stop code: the song playing ends and the queue empties.
void StopAll()
{
    PZSOURCE playing = nullptr;
    {
        std::lock_guard guard(QueueLock);
        EndAttract();
        if (Playing && GS != nullptr)
            SongEnding(GS, false);
        playing = Playing ? GS : nullptr;
        GS = nullptr;
        Playlist->Clear();
        Playing = false;
    }
    // Outside the lock: stopping waits for a finish notice under way, which takes it.
    if (playing != nullptr) {
        zerl_source_stop(playing);
        zerl_source_destroy(playing);
    }
}

bool SkipSong()
{
    PZSOURCE playing = nullptr;
    {
        std::lock_guard guard(QueueLock);
        if (!Playing || GS == nullptr)
            return false;
        if (Attract) {
            EndAttract(); // faded out, and the queue goes on
        } else {
            SongEnding(GS, false);
            playing = GS;
            GS = nullptr;
            Playing = false;
        }
    }
    // Stopped outside the lock, as StopAll does, before the next one starts.
    if (playing != nullptr) {
        zerl_source_stop(playing);
        zerl_source_destroy(playing);
    }
    PlayNextSong();
    return true;
}

bool RemoveEntry(int32_t position, const std::string& code)
{
    std::lock_guard guard(QueueLock);
    if (position < 0 || position >= Playlist->Count() || (*Playlist)[position] != code)
        return false;
    Playlist->Delete(position);
    PrefetchNext();
    return true;
}

void Enqueue(const std::vector<std::string>& entries)
{
    bool started = false, dropped = false;
    {
        std::lock_guard guard(QueueLock);
        // A customer's song ends the background music.
        EndAttract();
        for (const std::string& entry : entries) {
            Playlist->Add(entry);
            Remember(entry);
        }
        if (!Playing) {
            started = true;
            dropped = StartHead(false);
        }
        PrefetchNext();
    }
    if (started)
        ShowSongChange(dropped);
}

void PlayNextSong()
{
    bool dropped = false;
    {
        std::lock_guard guard(QueueLock);
        dropped = StartHead(false);
    }
    ShowSongChange(dropped);
}

// [notifier thread] Starts the next song at once, whatever the window thread is doing,
// and then tells the window thread, which shows the change.
void NextSong(PZSOURCE GSource)
{
    bool dropped = false;
    {
        std::lock_guard guard(QueueLock);
        // A stop code may have ended that song, and another begun, while the notice was on
        // its way: only the song playing now moves the queue on.
        if (Closing || !Playing || GSource != GS)
            return;
        SongEnding(GS, true);
        zerl_source_destroy(GS);
        GS = nullptr;
        if (Attract)
            PlayAttract(true);
        else
            dropped = StartHead(true);
    }
    PostMessageA(HWindow, WM_SONG_CHANGED, dropped ? 1 : 0, 0);
}

uint64_t SongsStarted()
{
    return Started.load();
}

NowPlaying PlayingNow()
{
    std::lock_guard guard(QueueLock);
    return { Playing, SongPlaying, Playlist ? Playlist->Count() : 0, GS, StartedAt };
}

void CloseQueue()
{
    std::lock_guard guard(QueueLock);
    Closing = true;
}
