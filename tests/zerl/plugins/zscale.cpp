// A test effect, id 41: left times g, right times -g, g = parameter 1 / 10 (default 10),
// so that order, channels and parameters all show in the output.
#include "zskeleton.h"

namespace {

struct ScaleState {
    int32_t tenths = 10;
};

void scale_process(EffectObject* object, StereoBlock* block)
{
    float g = static_cast<ScaleState*>(object->state)->tenths / 10.0f;
    for (uint32_t i = 0; i < block->frames; ++i) {
        block->left[i] *= g;
        block->right[i] *= -g;
    }
}

void scale_destroy(EffectObject* object)
{
    delete static_cast<ScaleState*>(object->state);
    delete object;
}

void scale_set(EffectObject* object, int32_t index, int32_t value)
{
    if (index == 1)
        static_cast<ScaleState*>(object->state)->tenths = value;
}

struct ScaleEffect {
    static constexpr int32_t ids[] = { 41 };
    static EffectObject* create(int32_t)
    {
        EffectObject* object = zplugin::new_effect();
        object->process = scale_process;
        object->destroy = scale_destroy;
        object->set_param = scale_set;
        object->state = new ScaleState;
        return object;
    }
};

class zscaleeffectcreator final : public zplugin::EffectCreator<ScaleEffect> { };

} // namespace

ZPLUGIN_EFFECT_ENTRY(zscaleeffectcreator)
