#include "pipeline.h"

namespace zerl {

Pipeline::Pipeline(std::unique_ptr<Decoder> decoder)
    : decoder_(std::move(decoder))
{
    decoded_.resize(size_t(block_frames) * decoder_->channels());
    stereo_.resize(size_t(block_frames) * 2);
    if (decoder_->rate() != output_rate)
        resampler_ = std::make_unique<Resampler>(decoder_->rate());
}

bool Pipeline::seek(int32_t ms)
{
    if (!decoder_->seek(ms))
        return false;
    if (resampler_ != nullptr)
        resampler_ = std::make_unique<Resampler>(decoder_->rate());
    finished_ = false;
    return true;
}

int Pipeline::decode_into(float* stereo, int frames)
{
    if (finished_)
        return 0;
    frames = std::min(frames, block_frames);
    int got;
    // Stereo as it comes from the decoder; the mixer leaves out what is not a number as
    // it takes the ring.
    if (decoder_->channels() == 2) {
        got = decoder_->read_frames(stereo, frames);
    } else {
        got = decoder_->read_frames(decoded_.data(), frames);
        fold_to_stereo(decoded_.data(), decoder_->channels(), got, stereo);
    }
    finished_ = got == 0;
    return got;
}

bool Pipeline::next(std::vector<float>& stereo)
{
    // Sized, not cleared: a vector that keeps its size is not filled with zeros first.
    if (finished_) {
        stereo.resize(0);
        return false;
    }
    const int frames = decoder_->read_frames(decoded_.data(), block_frames);
    finished_ = frames == 0;
    if (resampler_ == nullptr) {
        stereo.resize(2 * size_t(frames));
        fold_to_stereo(decoded_.data(), decoder_->channels(), frames, stereo.data());
        return frames > 0;
    }
    fold_to_stereo(decoded_.data(), decoder_->channels(), frames, stereo_.data());
    stereo.clear();
    if (frames > 0)
        resampler_->process(stereo_.data(), frames, stereo);
    else
        resampler_->flush(stereo);
    return !stereo.empty() || !finished_;
}

} // namespace zerl
