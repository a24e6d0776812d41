// Paid songs, credits and the bookkeeping kept across a restart: with credits on (or
// restore = on) the credits, the queue and the song playing are written to the state file
// at each change and given back at start-up; the counters are kept with them, or alone
// with bookkeeping = on.
#pragma once

// At start-up, after the owner's settings and the empty queue: gives back what was kept.
void StartPersist();
// After each message: writes the state when it changed.
void PersistIfChanged();
