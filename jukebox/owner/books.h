// The bookkeeping's counting, for the other owner features; the counters are Books.
#pragma once

#include <cstdint>
#include <string>

void CountCoin();
void CountFreeCredits(int32_t count);
// A song began: paid, free or background music; `file` is the song's jukebox path.
void CountSong(const std::string& file, bool attract, bool paid);
