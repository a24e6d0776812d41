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

int Pipeline::decode_into(float* left, float* right, int frames)
{
    if (finished_)
        return 0;
    const int got = decoder_->read_frames(decoded_.data(), std::min(frames, block_frames));
    finished_ = got == 0;
    fold_to_planar(decoded_.data(), decoder_->channels(), got, left, right);
    return got;
}

bool Pipeline::next(std::vector<float>& left, std::vector<float>& right)
{
    // Sized, not cleared: a vector that keeps its size is not filled with zeros first.
    if (finished_) {
        left.resize(0);
        right.resize(0);
        return false;
    }
    const int frames = decoder_->read_frames(decoded_.data(), block_frames);
    finished_ = frames == 0;
    if (resampler_ == nullptr) {
        left.resize(size_t(frames));
        right.resize(size_t(frames));
        fold_to_planar(decoded_.data(), decoder_->channels(), frames, left.data(), right.data());
        return frames > 0;
    }
    fold_to_stereo(decoded_.data(), decoder_->channels(), frames, stereo_.data());
    converted_.clear();
    if (frames > 0)
        resampler_->process(stereo_.data(), frames, converted_);
    else
        resampler_->flush(converted_);
    const int out_frames = int(converted_.size() / 2);
    left.resize(size_t(out_frames));
    right.resize(size_t(out_frames));
    split_stereo(converted_.data(), out_frames, left.data(), right.data());
    return out_frames > 0 || !finished_;
}

} // namespace zerl
