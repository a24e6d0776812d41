// The songs' records: the play log, the loudness meter and what the strip shows of the
// song playing.
#pragma once

void StartSongRecords();
void StopSongRecords();
