// zcrossfeed: headphone crossfeed. Each output is its own input through a high-boost
// filter plus the other input through a low-pass, scaled so that a mono constant keeps
// its level; six built-in levels, level 3 by default.
#include <cmath>
#include <numbers>

#include "zskeleton.h"

namespace {

struct CrossfeedState {
    int32_t level; // in force, 1 to 6
    int32_t sample_rate; // the coefficients' rate, Hz
    double a0_lo, b1_lo;
    double a0_hi, a1_hi, b1_hi;
    float gain;
    double last_in[2]; // left, right
    double lo[2];
    double hi[2];
    int32_t requested_level; // takes effect at the next reset
};

struct Level {
    double fc_lo, fc_hi; // Hz
    double g_lo, g_hi; // linear
};

// Levels 1-3 feed more as they rise; 4-6 repeat the low-pass corners with less feed.
constexpr Level levels[6] = {
    { 360, 501, 0.398107170553497, 0.205671765275719 },
    { 500, 711, 0.459726988530872, 0.228208484414988 },
    { 700, 1021, 0.530884444230988, 0.250105790667544 },
    { 360, 494, 0.316227766016838, 0.168236228897329 },
    { 500, 689, 0.354813389233575, 0.187169483835901 },
    { 700, 975, 0.398107170553497, 0.205671765275719 },
};

constexpr int32_t default_level = 3;
constexpr int32_t max_level = 6;
constexpr int32_t design_rate = 44100;

void crossfeed_init(CrossfeedState& s)
{
    if (s.sample_rate < 2000 || s.sample_rate > 192000)
        s.sample_rate = design_rate;
    if (s.level < 1 || s.level > 5)
        s.level = max_level;
    const Level& row = levels[s.level - 1];
    constexpr double two_pi = 2.0 * std::numbers::pi;
    s.b1_lo = std::exp(-two_pi * row.fc_lo / s.sample_rate);
    s.a0_lo = (1.0 - s.b1_lo) * row.g_lo;
    const double x = std::exp(-two_pi * row.fc_hi / s.sample_rate);
    s.b1_hi = x;
    s.a1_hi = -x;
    s.a0_hi = 1.0 - (1.0 - x) * row.g_hi;
    // The level sum is rounded to float before the division.
    const float level_sum = float(1.0 - row.g_hi + row.g_lo);
    s.gain = float(1.0 / level_sum);
}

void crossfeed_set_level(CrossfeedState& s, int32_t level)
{
    if (level != s.level) {
        s.level = level;
        crossfeed_init(s);
    }
}

void crossfeed_set_rate(CrossfeedState& s, int32_t rate)
{
    if (rate != s.sample_rate) {
        s.sample_rate = rate;
        crossfeed_init(s);
    }
}

void crossfeed_clear(CrossfeedState& s)
{
    for (int channel = 0; channel < 2; ++channel)
        s.last_in[channel] = s.lo[channel] = s.hi[channel] = 0.0;
}

void crossfeed_reset(CrossfeedState& s)
{
    crossfeed_clear(s);
    crossfeed_set_level(s, s.requested_level);
    crossfeed_set_rate(s, design_rate);
}

inline void crossfeed_frame(CrossfeedState& s, float& left, float& right)
{
    const double L = left, R = right;
    s.lo[0] = s.a0_lo * L + s.b1_lo * s.lo[0];
    s.lo[1] = s.a0_lo * R + s.b1_lo * s.lo[1];
    s.hi[0] = s.a0_hi * L + s.a1_hi * s.last_in[0] + s.b1_hi * s.hi[0];
    s.hi[1] = s.a0_hi * R + s.a1_hi * s.last_in[1] + s.b1_hi * s.hi[1];
    s.last_in[0] = L;
    s.last_in[1] = R;
    const float mixed_left = float(s.hi[0] + s.lo[1]);
    const float mixed_right = float(s.hi[1] + s.lo[0]);
    left = mixed_left * s.gain;
    right = mixed_right * s.gain;
}

void process(EffectObject* object, StereoBlock* block)
{
    auto* state = zplugin::state_of<CrossfeedState>(object);
    if (object->params_changed != 0) {
        object->params_changed = 0;
        crossfeed_reset(*state);
    }
    if (block == nullptr || block->left == nullptr || block->right == nullptr)
        return;
    // A local copy lets the history live in registers across the block.
    CrossfeedState s = *state;
    for (uint32_t i = 0; i < block->frames; ++i)
        crossfeed_frame(s, block->left[i], block->right[i]);
    *state = s;
}

void destroy(EffectObject* object)
{
    zplugin::delete_effect<CrossfeedState>(object);
}

void set_param(EffectObject* object, int32_t index, int32_t value)
{
    if (index != PARAM_CROSSFEED_LEVEL)
        return;
    // Only the top is clamped here; zero and negatives run as level 6 at the next reset
    // and still read back as they were set.
    zplugin::state_of<CrossfeedState>(object)->requested_level
        = value > max_level ? max_level : value;
    object->params_changed = 1;
}

void get_param(EffectObject* object, int32_t index, int32_t* out)
{
    if (index == PARAM_CROSSFEED_LEVEL && out != nullptr)
        *out = zplugin::state_of<CrossfeedState>(object)->requested_level;
}

struct Crossfeed {
    static constexpr int32_t ids[] = { EFFECT_CROSSFEED };
    static EffectObject* create(int32_t)
    {
        EffectObject* object = zplugin::new_effect<CrossfeedState>({ .process = process,
            .destroy = destroy,
            .set_param = set_param,
            .get_param = get_param });
        auto& state = *zplugin::state_of<CrossfeedState>(object);
        state.requested_level = default_level;
        crossfeed_set_level(state, default_level);
        crossfeed_reset(state);
        return object;
    }
};

} // namespace

ZPLUGIN_EFFECT(zcfeffectcreator, Crossfeed)
