// What the parts of the host agree on about the sound they hand each other.
#pragma once

namespace zerl {

// Every source is converted to this rate; the output plays it.
constexpr int output_rate = 44100;
// Frames decoded, mixed and asked of the sound device at a time.
constexpr int block_frames = 1024;

} // namespace zerl
