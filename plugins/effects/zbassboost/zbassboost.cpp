// zbassboost: a fixed 12 dB low-shelf bass boost, one filter per channel, output limited
// to full scale.
#include <cmath>

#include "zskeleton.h"

namespace {

// Every field is a 32-bit float: the design stores each step rounded, and the history
// keeps the rounded, unlimited outputs.
struct ShelfFilter {
    float freq_hz;
    float gain_db;
    float x1, x2, y1, y2;
    float omega;
    float sn, cs;
    float A;
    float shape;
    float beta;
    float b0, b1, b2;
    float a0, a1, a2; // a0 is kept apart: each output is divided by it
};

struct BassBoostState {
    ShelfFilter filters[2]; // left, right
};

constexpr float default_freq_hz = 200.0f;
constexpr float default_gain_db = 12.0f;
constexpr float design_rate = 44100.0f;

// The cookbook low shelf with slope 1, its coefficients left undivided by a0. Each value
// is computed in double from the float values stored before it.
void shelf_design(ShelfFilter& f)
{
    f.omega = float(6.283185307178 * f.freq_hz / design_rate);
    f.sn = float(std::sin(double(f.omega)));
    f.cs = float(std::cos(double(f.omega)));
    f.A = float(std::exp(std::log(10.0) * f.gain_db / 40.0));
    f.shape = 1.0f;
    const double A = f.A, cs = f.cs;
    f.beta = float(std::sqrt((A * A + 1.0) / f.shape - (A - 1.0) * (A - 1.0)));
    const double P = (A + 1.0) - (A - 1.0) * cs;
    const double U = (A + 1.0) + (A - 1.0) * cs;
    const double T = double(f.beta) * f.sn;
    f.b0 = float(A * (P + T));
    f.b1 = float(2.0 * A * ((A - 1.0) - (A + 1.0) * cs));
    f.b2 = float(A * (P - T));
    f.a0 = float(U + T);
    f.a1 = float(-2.0 * ((A - 1.0) + (A + 1.0) * cs));
    f.a2 = float(U - T);
}

void clear_history(ShelfFilter& f)
{
    f.x1 = f.x2 = f.y1 = f.y2 = 0.0f;
}

// One biquad step in double; the history keeps the float output before limiting.
inline float shelf_step(ShelfFilter& f, float x)
{
    const double y = (double(f.b0) * x + double(f.b1) * f.x1 + double(f.b2) * f.x2
                         - double(f.a1) * f.y1 - double(f.a2) * f.y2)
        / f.a0;
    f.x2 = f.x1;
    f.x1 = x;
    f.y2 = f.y1;
    f.y1 = float(y);
    // A NaN fails both tests and passes through.
    if (f.y1 < -1.0f)
        return -1.0f;
    if (f.y1 > 1.0f)
        return 1.0f;
    return f.y1;
}

void process(EffectObject* object, StereoBlock* block)
{
    auto* state = zplugin::state_of<BassBoostState>(object);
    if (object->params_changed != 0) {
        object->params_changed = 0;
        for (ShelfFilter& f : state->filters) {
            clear_history(f);
            shelf_design(f);
        }
    }
    if (block == nullptr || block->left == nullptr || block->right == nullptr)
        return;
    // Local copies: the sample arrays are floats too and would otherwise force every
    // history value back to memory after each store.
    ShelfFilter left = state->filters[0];
    ShelfFilter right = state->filters[1];
    for (uint32_t i = 0; i < block->frames; ++i) {
        block->left[i] = shelf_step(left, block->left[i]);
        block->right[i] = shelf_step(right, block->right[i]);
    }
    state->filters[0] = left;
    state->filters[1] = right;
}

void destroy(EffectObject* object)
{
    zplugin::delete_effect<BassBoostState>(object);
}

struct BassBoost {
    static constexpr int32_t ids[] = { EFFECT_BASS_BOOST };
    static EffectObject* create(int32_t)
    {
        EffectObject* object = zplugin::new_effect<BassBoostState>({ .process = process,
            .destroy = destroy,
            .spare_fn_a = zplugin::ignore_call,
            .spare_fn_b = zplugin::ignore_call });
        for (ShelfFilter& f : zplugin::state_of<BassBoostState>(object)->filters) {
            f.freq_hz = default_freq_hz;
            f.gain_db = default_gain_db;
            shelf_design(f);
        }
        return object;
    }
};

} // namespace

ZPLUGIN_EFFECT(zbassboosteffectcreator, BassBoost)
