// Songs picked at random, for 0000 and background music.
#pragma once

#include <string>
#include <vector>

// A song 0000 may pick, from albums 1 to 99 that have songs; empty when none has.
std::string RandomCode();
// Up to 100 songs picked at random; none when no album has songs.
std::vector<std::string> RandomEntries();
