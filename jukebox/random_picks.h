// Songs picked at random, for 0000 and background music. With random_no_repeat the
// songs played or queued lately are passed over.
#pragma once

#include <string>
#include <vector>

// A song 0000 may pick, from albums 1 to 99 that have songs; empty when none has.
std::string RandomCode();
// Up to 100 songs picked at random; none when no album has songs. The picks go by the
// songs the album folders hold now.
std::vector<std::string> RandomEntries();

// Marks a song as played or queued. Songs are counted, not events: a song picked,
// queued and started is one song, the newest.
void Remember(const std::string& code);
bool PlayedLately(const std::string& code);
// Forgets every song (start-up).
void ForgetRecent();
