// One source's way from its decoder to the mix: the decoder's frames folded to stereo,
// converted to 44100 Hz, split into planar blocks and run through the effect chain.
// A gain or any other planar step goes after the split, beside the effects.
#pragma once

#include <memory>
#include <vector>

#include "decoder.h"
#include "stages.h"

namespace zerl {

class Pipeline {
public:
    // Throws when the converter cannot be made.
    Pipeline(std::unique_ptr<Decoder> decoder, const std::vector<EffectSetting>& effects);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // [the source's thread] Replaces `left` and `right` with the next block (of any
    // length, possibly empty); false once the whole stream has been given.
    bool next(std::vector<float>& left, std::vector<float>& right);
    // [the source's thread] Moves to `ms` from the start, through the decoder's own seek;
    // false when it has none. What the converter held of the old position is dropped.
    bool seek(int32_t ms);
    // The decoder's own measure of the whole length in ms, -1 when it gives none.
    int32_t length_ms() const { return decoder_->length_ms(); }

private:
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<Resampler> resampler_; // null at the output rate
    EffectChain effects_;
    std::vector<float> decoded_; // interleaved, the decoder's channels
    std::vector<float> stereo_; // interleaved stereo, the decoder's rate
    std::vector<float> converted_; // interleaved stereo, the output rate
    bool finished_ = false;
};

} // namespace zerl
