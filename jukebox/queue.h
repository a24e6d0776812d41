// The song queue and the song playing.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "zerl.h"

void PlayNextSong();
void NextSong(PZSOURCE GSource);

// The lock of the queue and the playing state, which the host's notifier thread shares.
std::mutex& QueueLockOf();
// [with the queue's lock held] Starts the song of one queue entry as it is on disk
// now; false when it cannot be played. `FollowOn` when it follows a song that ended.
bool StartEntry(const std::string& Entry, bool FollowOn);
// Appends entries to the queue and starts the head when nothing plays.
void Enqueue(const std::vector<std::string>& entries);
// The stop code: the song playing ends and the queue empties.
void StopAll();
// The song playing ends as stopped and the next in the queue starts; false when none
// played.
bool SkipSong();
// Takes the entry at `position` (from 0) out of the queue if it still holds `code`.
bool RemoveEntry(int32_t position, const std::string& code);
// [window thread] What a change of the song playing shows.
void ShowSongChange(bool dropped);
// Marks the queue closed at shut-down: a notice that comes later leaves it alone.
void CloseQueue();

// What plays, read under the queue's lock: for the strip, and for tests and the soak run.
struct NowPlaying {
    bool playing;
    std::string song;
    int32_t queued;
    PZSOURCE source;
    std::chrono::steady_clock::time_point since; // when that song started
};
NowPlaying PlayingNow();
// Songs started since the program began.
uint64_t SongsStarted();
