// Where the mix goes: an SDL2 audio device, a WAV file or nowhere. The mixer thread is
// the only caller.
#pragma once

#include <memory>

namespace zerl {

class Output {
public:
    virtual ~Output() = default;
    // [mixer thread] Hands over `frames` interleaved float stereo 44100 Hz frames; blocks
    // as long as the output's pace requires.
    virtual void write(const float* frames, int count) = 0;
    // [mixer thread] Nothing plays for a while: the pace starts afresh with the next write.
    virtual void idle() { }
    // [shutdown thread] A write waiting for room gives up, so the mixer can end.
    virtual void cancel() { }
};

// The output the environment asks for (ZERL_OUTPUT, ZERL_OUTPUT_FAST); never fails.
std::unique_ptr<Output> make_output();

} // namespace zerl
