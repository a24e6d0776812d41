#include "pipeline.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace zerl {
namespace {

    constexpr int chunk_frames = 1024;

} // namespace

Pipeline::Pipeline(std::unique_ptr<Decoder> decoder, const std::vector<EffectSetting>& effects)
    : decoder_(std::move(decoder))
{
    decoded_.resize(size_t(chunk_frames) * decoder_->channels());
    stereo_.resize(size_t(chunk_frames) * 2);
    if (decoder_->rate() != output_rate) {
        int error = 0;
        resampler_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
        if (resampler_ == nullptr)
            throw std::runtime_error(src_strerror(error));
        ratio_ = double(output_rate) / decoder_->rate();
    }
    for (const auto& setting : effects) {
        EffectObject* object = nullptr;
        try {
            object = setting.creator->create_by_id(setting.id);
        } catch (...) {
            object = nullptr;
        }
        if (object == nullptr || object->process == nullptr) {
            std::fprintf(stderr, "zerl: effect %d could not be made\n", setting.id);
            if (object != nullptr && object->destroy != nullptr)
                object->destroy(object);
            continue;
        }
        for (auto [index, value] : setting.params) {
            if (object->set_param != nullptr)
                object->set_param(object, index, value);
            else
                std::fprintf(stderr, "zerl: effect %d takes no parameters\n", setting.id);
        }
        effects_.push_back(object);
    }
}

Pipeline::~Pipeline()
{
    for (auto* object : effects_)
        if (object->destroy != nullptr)
            object->destroy(object);
    if (resampler_ != nullptr)
        src_delete(resampler_);
}

int Pipeline::mix_into(float* left, float* right, int frames)
{
    int done = 0;
    while (done < frames) {
        if (position_ == left_.size()) {
            if (finished_)
                break;
            refill();
            continue;
        }
        size_t n = std::min(size_t(frames - done), left_.size() - position_);
        for (size_t i = 0; i < n; ++i) {
            left[done + i] += left_[position_ + i];
            right[done + i] += right_[position_ + i];
        }
        position_ += n;
        done += int(n);
    }
    frames_mixed_.store(
        frames_mixed_.load(std::memory_order_relaxed) + done, std::memory_order_relaxed);
    return done;
}

void Pipeline::refill()
{
    int frames = 0;
    if (!input_done_) {
        frames = decoder_->read_frames(decoded_.data(), chunk_frames);
        input_done_ = frames == 0;
    }
    // Mono is heard on both sides; of more channels the first two are front left and right.
    const int channels = decoder_->channels();
    for (int i = 0; i < frames; ++i) {
        const float* frame = &decoded_[size_t(i) * channels];
        stereo_[2 * i] = frame[0];
        stereo_[2 * i + 1] = channels == 1 ? frame[0] : frame[1];
    }
    const float* interleaved = stereo_.data();
    if (resampler_ != nullptr) {
        resample(frames);
        interleaved = resampled_.data();
        frames = int(resampled_.size() / 2);
    } else if (input_done_) {
        finished_ = true;
    }
    left_.resize(size_t(frames));
    right_.resize(size_t(frames));
    for (int i = 0; i < frames; ++i) {
        left_[i] = interleaved[2 * i];
        right_[i] = interleaved[2 * i + 1];
    }
    position_ = 0;
    if (frames > 0) {
        StereoBlock block { left_.data(), right_.data(), uint32_t(frames) };
        for (auto* object : effects_)
            object->process(object, &block);
    }
}

// Converts `frames` stereo frames of stereo_ into resampled_; once the input has ended,
// drains what the converter still holds.
void Pipeline::resample(int frames)
{
    resampled_.clear();
    SRC_DATA data {};
    data.data_in = stereo_.data();
    data.input_frames = frames;
    data.src_ratio = ratio_;
    data.end_of_input = input_done_ ? 1 : 0;
    float out[2 * 512];
    for (;;) {
        data.data_out = out;
        data.output_frames = 512;
        if (src_process(resampler_, &data) != 0) {
            finished_ = true;
            return;
        }
        resampled_.insert(resampled_.end(), out, out + 2 * data.output_frames_gen);
        if (data.input_frames_used == 0 && data.output_frames_gen == 0 && data.input_frames > 0)
            break; // no progress; never spin
        data.data_in += 2 * data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames > 0)
            continue;
        if (!input_done_ || data.output_frames_gen == 0)
            break;
    }
    if (input_done_)
        finished_ = true;
}

} // namespace zerl
