// The steps a source's sound takes after its decoder, each usable alone: the channel
// fold to stereo, the rate conversion to the output rate, the effect chain and a gain. Each
// works on the block it is given and keeps only the history its step needs.
#pragma once

#include <cstdint>
#include <vector>

#include "audio.h"
#include "config.h"

struct soxr;

namespace zerl {

// Interleaved frames of `channels` into interleaved stereo. Mono is heard on both sides;
// of more channels the first two are front left and right. A sample that is not a finite
// number becomes silence.
void fold_to_stereo(const float* in, int channels, int frames, float* stereo);

// The same as fold_to_stereo, into two planar arrays.
void fold_to_planar(const float* in, int channels, int frames, float* left, float* right);

// Interleaved stereo from `input_rate` to `output_rate`, streamed across blocks (libsoxr,
// high quality, linear phase). Its output is aligned with its input: the filter's delay
// is not heard.
class Resampler {
public:
    // Throws std::runtime_error when the converter cannot be made.
    explicit Resampler(int input_rate, int rate = output_rate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts `frames` frames of `in`, appending what comes out to `out`.
    void process(const float* in, int frames, std::vector<float>& out);
    // The input has ended: appends what the converter still holds.
    void flush(std::vector<float>& out);

private:
    void run(const float* in, size_t frames, std::vector<float>& out);
    soxr* converter_ = nullptr;
    double ratio_;
};

// The configured effects, made for one source; over planar blocks in stream order. An
// effect that limits its own output to full scale (the bass boost) is given its input
// 12 dB down and its output raised as much again: by powers of two, so the sound is the
// same to the bit where it stayed within full scale, and where it went past, the mix's
// limiter brings it down instead of the effect clipping it.
class EffectChain {
public:
    // Effects that cannot be made are left out with a line on stderr.
    explicit EffectChain(const std::vector<EffectSetting>& settings);
    ~EffectChain();
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;

    void process(float* left, float* right, int frames);
    size_t size() const { return effects_.size(); }

private:
    struct Effect {
        EffectObject* object;
        bool headroom;
    };
    std::vector<Effect> effects_;
};

// At or below this level a gain is silence.
constexpr float silent_db = -120.0f;

// A level in dB over planar stereo that moves to a new value along a linear ramp of its
// factor, so a change is heard as a short slide, never as a click or as per-block steps.
// Not thread-safe: its owner guards it.
class Gain {
public:
    // Moves to `db` over `ramp_frames` frames (0: at once), from the factor reached now.
    void set(float db, int ramp_frames);
    // Back to 0 dB with no ramp under way.
    void reset();
    // Scales `frames` frames in place.
    void apply(float* left, float* right, int frames);

private:
    float factor_ = 1.0f, target_ = 1.0f, from_ = 1.0f;
    int ramp_frames_ = 0, ramp_done_ = 0;
};

} // namespace zerl
