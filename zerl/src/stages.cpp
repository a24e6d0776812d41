/*
 * Folds decoded samples to stereo, converts their rate through libsoxr, runs plug-in effects over
 * them and scales them by a level in dB. The two folds keep no state and replace samples that are
 * not finite. Resampler, EffectChain and Gain carry state from block to block, so each object
 * needs the blocks of one stream in order. Resampler appends interleaved stereo to a vector, while
 * the effects and the gain change planar blocks in place. Nothing here takes a lock.
 */
#include "stages.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace zerl {

namespace {
    // A damaged float file may hold NaN or infinity: kept, it would fill the resampler's
    // and the effects' history and silence the rest of the song.
    // By its exponent bits, so that the loops around it vectorise.
    float finite_or_silence(float sample)
    {
        // An exponent of all ones marks infinity and NaN alike: infinity is 0x7f800000 and becomes
        // 0, while 1.0f is 0x3f800000 and passes. memcpy reads the bits without breaking the
        // aliasing rules.
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : sample;
    }
} // namespace

void fold_to_stereo(const float* __restrict in, int channels, int frames, float* __restrict stereo)
{
    for (int i = 0; i < frames; ++i) {
        // The product is taken in size_t, so a long block of many channels cannot overflow int.
        const float* frame = in + size_t(i) * channels;
        stereo[2 * i] = finite_or_silence(frame[0]);
        stereo[2 * i + 1] = finite_or_silence(channels == 1 ? frame[0] : frame[1]);
    }
}

void fold_to_planar(const float* __restrict in, int channels, int frames, float* __restrict left,
    float* __restrict right)
{
    // Ring::pop takes this path. Its fixed stride and lack of a channel test keep the loop simple
    // to vectorise.
    if (channels == 2) {
        for (int i = 0; i < frames; ++i) {
            left[i] = finite_or_silence(in[2 * i]);
            right[i] = finite_or_silence(in[2 * i + 1]);
        }
        return;
    }
    for (int i = 0; i < frames; ++i) {
        const float* frame = in + size_t(i) * channels;
        left[i] = finite_or_silence(frame[0]);
        right[i] = finite_or_silence(channels == 1 ? frame[0] : frame[1]);
    }
}

Resampler::Resampler(int input_rate, int rate)
    : ratio_(double(rate) / input_rate)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the source's own thread already runs it.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    converter_ = soxr_create(input_rate, rate, 2, &error, &io, &quality, &runtime);
    if (converter_ == nullptr || error != nullptr) {
        // The destructor does not run when a constructor throws, so a converter that came with an
        // error is freed here.
        soxr_delete(converter_);
        throw std::runtime_error(error != nullptr ? error : "no resampler");
    }
}

Resampler::~Resampler()
{
    soxr_delete(converter_);
}

void Resampler::process(const float* in, int frames, std::vector<float>& out)
{
    if (frames > 0)
        run(in, size_t(frames), out);
}

void Resampler::flush(std::vector<float>& out)
{
    run(nullptr, 0, out);
}

// With a null `in`, drains the converter until it gives nothing more.
void Resampler::run(const float* in, size_t frames, std::vector<float>& out)
{
    // The output expected plus a margin, offered on each pass: from 22050 to 44100, 1000 frames
    // get room for 2256. When draining, frames is 0 and each pass offers 256.
    const size_t room = size_t(double(frames) * ratio_) + 256;
    for (;;) {
        const size_t at = out.size();
        // Grown for the call and cut back to what was made; earlier output before `at` is kept.
        out.resize(at + 2 * room);
        size_t used = 0, made = 0;
        soxr_error_t error = soxr_process(
            converter_, in, frames, in != nullptr ? &used : nullptr, &out[at], room, &made);
        out.resize(at + 2 * made);
        if (error != nullptr)
            return;
        if (in == nullptr) {
            if (made == 0)
                return;
            continue;
        }
        in += 2 * used;
        frames -= used;
        if (frames == 0)
            return;
        if (used == 0 && made == 0)
            return; // no progress; never spin
    }
}

EffectChain::EffectChain(const std::vector<EffectSetting>& settings)
{
    for (const auto& setting : settings) {
        EffectObject* object = nullptr;
        try {
            object = setting.creator->create_by_id(setting.id);
        } catch (...) {
            object = nullptr;
        }
        // An object without process cannot be used, but it was made, so it is given back through
        // its destroy if it has one.
        if (object == nullptr || object->process == nullptr) {
            std::fprintf(stderr, "zerl: effect %d could not be made\n", setting.id);
            if (object != nullptr && object->destroy != nullptr)
                object->destroy(object);
            continue;
        }
        // Parameters for an effect without set_param were dropped (and said) when the
        // settings were read.
        if (object->set_param != nullptr)
            for (auto [index, value] : setting.params)
                object->set_param(object, index, value);
        effects_.push_back({ object, setting.id == EFFECT_BASS_BOOST });
    }
}

// The objects' code lives in their plug-ins, so the chain must go before those are unloaded.
EffectChain::~EffectChain()
{
    for (auto& effect : effects_)
        if (effect.object->destroy != nullptr)
            effect.object->destroy(effect.object);
}

void EffectChain::process(float* left, float* right, int frames)
{
    if (frames <= 0)
        return;
    StereoBlock block { left, right, uint32_t(frames) };
    auto scale = [&](float factor) {
        for (int i = 0; i < frames; ++i) {
            left[i] *= factor;
            right[i] *= factor;
        }
    };
    for (auto& effect : effects_) {
        // A sample of 2.0 reaches the effect as 0.5, and comes back as 2.0 if the effect leaves it
        // alone.
        if (effect.headroom)
            scale(0.25f);
        effect.object->process(effect.object, &block);
        if (effect.headroom)
            scale(4.0f);
    }
}

void Gain::set(float db, int ramp_frames)
{
    // -20 dB gives a factor of 0.1. NaN counts as silence, as it would otherwise spread through
    // factor_ into the samples.
    target_ = std::isnan(db) || db <= silent_db ? 0.0f : std::pow(10.0f, db / 20.0f);
    from_ = factor_;
    ramp_frames_ = std::max(ramp_frames, 0);
    ramp_done_ = 0;
    if (ramp_frames_ == 0)
        factor_ = target_;
}

void Gain::reset()
{
    factor_ = target_ = from_ = 1.0f;
    ramp_frames_ = ramp_done_ = 0;
}

void Gain::apply(float* left, float* right, int frames)
{
    int i = 0;
    // Each frame's factor from the ramp's start, so that no rounding adds up along it.
    for (; i < frames && ramp_done_ < ramp_frames_; ++i) {
        ++ramp_done_;
        // From 1 to 0 over 4 frames the factors are 0.75, 0.5, 0.25 and 0. ramp_done_ lasts
        // between calls, so a ramp may span several blocks.
        factor_ = from_ + (target_ - from_) * (float(ramp_done_) / float(ramp_frames_));
        left[i] *= factor_;
        right[i] *= factor_;
    }
    if (ramp_done_ == ramp_frames_)
        factor_ = target_; // exactly, once the ramp is over
    // At unity the remaining frames need no work; those inside the ramp were already scaled above.
    if (factor_ == 1.0f)
        return;
    for (; i < frames; ++i) {
        left[i] *= factor_;
        right[i] *= factor_;
    }
}

} // namespace zerl
