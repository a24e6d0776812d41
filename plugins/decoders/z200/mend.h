// Repairs of a module image before DUMB reads it: what DUMB would crash, hang or
// allocate without bound on is rewritten to what a tracker would make of it.
#pragma once

namespace z200 {

// Rewrites, in place, a zero initial tempo, unpacked empty XM cells, and sample headers
// that claim more than the file holds or rates no tracker offers. Reads and writes only
// the `size` bytes of `image`; an image of no known kind is left as it is.
void mend(char* image, long size);

// Whether an IT image has a row holding two events for one channel, on which DUMB's IT
// reader writes a report file into the working directory.
bool it_repeats_a_channel(const char* image, long size);

} // namespace z200
