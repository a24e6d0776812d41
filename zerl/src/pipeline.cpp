#include "pipeline.h"

namespace zerl {

Pipeline::Pipeline(std::unique_ptr<Decoder> decoder, const std::vector<EffectSetting>& effects)
    : decoder_(std::move(decoder))
    , effects_(effects)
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

bool Pipeline::next(std::vector<float>& left, std::vector<float>& right)
{
    left.clear();
    right.clear();
    if (finished_)
        return false;
    const int frames = decoder_->read_frames(decoded_.data(), block_frames);
    fold_to_stereo(decoded_.data(), decoder_->channels(), frames, stereo_.data());
    const float* stereo = stereo_.data();
    int out_frames = frames;
    if (resampler_ != nullptr) {
        converted_.clear();
        if (frames > 0)
            resampler_->process(stereo_.data(), frames, converted_);
        else
            resampler_->flush(converted_);
        stereo = converted_.data();
        out_frames = int(converted_.size() / 2);
    }
    finished_ = frames == 0;
    left.resize(size_t(out_frames));
    right.resize(size_t(out_frames));
    split_stereo(stereo, out_frames, left.data(), right.data());
    effects_.process(left.data(), right.data(), out_frames);
    return out_frames > 0 || !finished_;
}

} // namespace zerl
