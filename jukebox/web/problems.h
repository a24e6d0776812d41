// What went wrong lately, for the owner's page: noted where it happens (a damaged cover,
// a song that cannot be played), read by the page's publisher. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge.h"

inline constexpr size_t MaxProblems = 50;

// "damaged cover", "unplayable file"; the detail names the file.
void NoteWebProblem(const std::string& what, const std::string& detail);
// The last MaxProblems, oldest first.
const std::vector<WebProblem>& WebProblems();
// How many were ever noted: changes with every note, also once the list is full.
uint64_t WebProblemsNoted();
