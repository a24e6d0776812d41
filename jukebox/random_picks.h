// Songs picked at random, for 0000 and background music. With random_no_repeat the
// songs played or queued lately are passed over.
#pragma once

#include <string>
#include <vector>

// A song 0000 may pick, from albums 1 to 99 that have songs; empty when none has. A pick
// among `avoid` is drawn again, as one played lately is (when the library is too small
// for that, the last draw stands).
std::string RandomCode(const std::vector<std::string>& avoid = {});
// Up to 100 songs picked at random; none when no album has songs. The picks go by the
// songs the album folders hold now. With `distinct`, no song twice and none of `avoid`.
std::vector<std::string> RandomEntries(
    bool distinct = false, const std::vector<std::string>& avoid = {});

// Marks a song as played or queued. Songs are counted, not events: a song picked,
// queued and started is one song, the newest.
void Remember(const std::string& code);
bool PlayedLately(const std::string& code);
// Forgets every song (start-up).
void ForgetRecent();
