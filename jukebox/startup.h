// Start-up, the message loop and shut-down.
#pragma once

// Start-up up to the message loop; false when the program must end at once.
bool StartJukebox();
// Start-up, message loop and shut-down; the process's exit code.
int RunJukebox();
