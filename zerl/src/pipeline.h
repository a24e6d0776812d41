// One source's way from its decoder to its ring: the decoder's frames folded to stereo
// and converted to 44100 Hz, interleaved. The effects and the gain come
// after the ring, as the mixer takes it.
#pragma once

#include <memory>
#include <vector>

#include "decoder.h"
#include "stages.h"

namespace zerl {

class Pipeline {
public:
    // Throws when the converter cannot be made.
    explicit Pipeline(std::unique_ptr<Decoder> decoder);
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // [the source's thread] Replaces `stereo` with the next block, interleaved (of any
    // length, possibly empty); false once the whole stream has been given.
    bool next(std::vector<float>& stereo);
    // Whether the decoder's frames need no conversion: decode_into can then be used.
    bool direct() const { return resampler_ == nullptr; }
    // [the source's thread, direct only] Decodes up to `frames` frames (at most a block)
    // into `stereo`, interleaved, a stereo decoder's straight into it; answers how many,
    // 0 once the stream has ended. What is not a finite number is left as it came.
    int decode_into(float* stereo, int frames);
    // [the source's thread] Moves to `ms` from the start, through the decoder's own seek;
    // false when it has none. What the converter held of the old position is dropped.
    bool seek(int32_t ms);
    // The decoder's own measure of the whole length in ms, -1 when it gives none.
    int32_t length_ms() const { return decoder_->length_ms(); }
    void measure_length() { decoder_->measure_length(); }

private:
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<Resampler> resampler_; // null at the output rate
    std::vector<float> decoded_; // interleaved, the decoder's channels
    std::vector<float> stereo_; // interleaved stereo, the decoder's rate
    bool finished_ = false;
};

} // namespace zerl
