// One source's way from its decoder to the mix: channels to stereo, the rate to
// 44100 Hz (libsamplerate, streamed across blocks and flushed at the end), then the
// effect chain over planar blocks in stream order.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <samplerate.h>

#include "config.h"
#include "decoder.h"

namespace zerl {

constexpr int output_rate = 44100;

class Pipeline {
public:
    // Effects that cannot be made are left out with a line on stderr.
    Pipeline(std::unique_ptr<Decoder> decoder, const std::vector<EffectSetting>& effects);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // [mixer thread] Adds up to `frames` frames to `left` and `right`; answers how many.
    int mix_into(float* left, float* right, int frames);
    // Every frame has been mixed.
    bool ended() const { return finished_ && position_ == left_.size(); }
    // [any thread] Frames mixed so far, at the output rate.
    int64_t frames_mixed() const { return frames_mixed_.load(std::memory_order_relaxed); }
    int32_t length_ms() const { return decoder_->length_ms(); }

private:
    void refill();
    void resample(int frames);

    std::unique_ptr<Decoder> decoder_;
    SRC_STATE* resampler_ = nullptr;
    double ratio_ = 1.0;
    std::vector<EffectObject*> effects_;
    std::vector<float> decoded_; // interleaved, the decoder's channels
    std::vector<float> stereo_; // interleaved stereo, the decoder's rate
    std::vector<float> resampled_;
    std::vector<float> left_, right_; // the block waiting to be mixed
    size_t position_ = 0;
    bool input_done_ = false;
    bool finished_ = false;
    std::atomic<int64_t> frames_mixed_ { 0 };
};

} // namespace zerl
