// The song queue and the song playing. The window thread alone reads and writes them:
// the host's finish notification and the opener thread post messages to the main window,
// which hands them here.
//
// The song that follows the one playing is made ready whenever the entry behind it
// changes: its source opened on the opener thread (never the window thread, since a
// hung file may take the host 5 s to give up), measured for loudness, and handed to the
// host, which starts it at the sample where the song playing ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "state_file.h"
#include "win32.h"
#include "zerl.h"

// Posted by the host's finish notification.
inline constexpr UINT WM_SONG_ENDED = WM_APP + 1;
// Posted by the opener thread when a source it was asked for is made (or cannot be).
inline constexpr UINT WM_SOURCE_OPENED = WM_APP + 2;

// Starts the opener thread; the queue is empty.
void StartQueue();
// At shut-down: the song playing is logged as stopped, the opener thread ends.
void StopQueue();

// Starts the head of the queue when nothing plays.
void PlayNextSong();
// [host's notifier thread] The finish notification: posts WM_SONG_ENDED.
void NextSong(PZSOURCE GSource);
// Appends entries (selection codes) to the queue, each with the file it names now and
// whether a coin paid for it (`paid`, by entry; missing ones are free). A customer's song
// ends the background music.
void Enqueue(const std::vector<std::string>& entries, const std::vector<bool>& paid = {});
// The stop code: the song playing ends and the queue empties.
void StopAll();
// The song playing ends (stopped) and the next one plays; background music gives way.
// False when nothing played.
bool SkipSong();
// The entry queued last goes; false when none waits.
bool RemoveLast();
// The entry at `position` of the queue (from 0) goes, when it is `code` (any when empty);
// false when it is not there.
bool RemoveAt(int32_t position, const std::string& code);
// The codes of the customers' song playing (or given back by a restart) and of those
// waiting, in that order.
std::vector<std::string> CodesPresent();
// Songs waiting behind the one playing or about to play.
int32_t SongsWaiting();
// Nothing plays or is about to: a song queued now plays at once.
bool QueueIdle();
// WM_SONG_ENDED and WM_SOURCE_OPENED.
void QueueMessage(UINT message);
// The one-second tick: background music when it is due.
void QueueTick();
// Timer 3: background music faded out is freed.
void QueueTimer(UINT_PTR timer);

// What a restart must give back, and giving it back at start-up.
SavedState QueueState();
void RestoreQueue(const SavedState& state);

// What plays: for the strip, and for tests and the soak run.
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
// The source made ready to follow the song playing; null while there is none.
PZSOURCE FollowingSource();
// A source is being made for the queue (tests wait for it).
bool QueueBusy();
