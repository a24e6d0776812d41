// The shared creators, called through their raw table of operations as a host would.
#include <gtest/gtest.h>

#include <cstring>

#include "zskeleton.h"

namespace {

int destroyed = 0;

struct TestState {
    PcmFormat format;
};

int32_t open_nothing(DecoderObject*)
{
    return 0;
}
void destroy_test(DecoderObject* object)
{
    ++destroyed;
    zplugin::delete_decoder<TestState>(object);
}

struct TestFormat {
    static constexpr int32_t ids[] = { 2, 7 };
    static constexpr const char* extensions[] = { "au", "snd" };
    static constexpr char signature[4] = { '.', 's', 'n', 'd' };
    static DecoderObject* create()
    {
        return zplugin::new_decoder<TestState>(
            { nullptr, open_nothing, nullptr, nullptr, destroy_test, nullptr, 2, 101 });
    }
};

class ztestdecreator final : public zplugin::DecoderCreator<TestFormat> { };

struct TestEffect {
    static constexpr int32_t ids[] = { 1, 2, 3 };
    static EffectObject* create(int32_t id)
    {
        EffectObject* object = zplugin::new_effect();
        object->mode = id;
        return object;
    }
};

class zteffectcreator final : public zplugin::EffectCreator<TestEffect> { };

// Slots after the two destructors, as the Itanium ABI lays them out.
template <class Fn> Fn slot(void* creator, int index)
{
    void** table = *static_cast<void***>(creator);
    return reinterpret_cast<Fn>(table[2 + index]);
}

using SupportsFn = int32_t (*)(void*, int32_t);
using ByTextFn = DecoderObject* (*)(void*, const char*);
using ByIdFn = DecoderObject* (*)(void*, int32_t, int32_t);
using ReleaseFn = void (*)(void*);

void drop(DecoderObject* object)
{
    ASSERT_NE(object, nullptr);
    object->destroy(object);
}

TEST(DecoderCreator, OperationsSitInSlotOrder)
{
    void* creator = static_cast<zdecreator*>(new ztestdecreator());
    EXPECT_EQ(slot<SupportsFn>(creator, 0)(creator, 7), 1);
    EXPECT_EQ(slot<SupportsFn>(creator, 0)(creator, 3), 0);
    drop(slot<ByTextFn>(creator, 1)(creator, "snd"));
    drop(slot<ByIdFn>(creator, 2)(creator, 2, 12345));
    EXPECT_EQ(slot<ByIdFn>(creator, 2)(creator, 3, 0), nullptr);
    drop(slot<ByTextFn>(creator, 3)(creator, ".snd"));
    slot<ReleaseFn>(creator, 4)(creator);
}

TEST(DecoderCreator, ExtensionsCompareOverTheirOwnLength)
{
    ztestdecreator creator;
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = { { "au", true }, { "aux", true }, { "sndx", true }, { "snd", true },
        { "AU", false }, { ".au", false }, { "a", false }, { "", false }, { "sn", false } };
    for (const Case& c : cases) {
        DecoderObject* object = creator.create_by_extension(c.text);
        EXPECT_EQ(object != nullptr, c.accepted) << c.text;
        if (object)
            object->destroy(object);
    }
    EXPECT_EQ(creator.create_by_extension(nullptr), nullptr);
}

TEST(DecoderCreator, SignatureMustMatchExactly)
{
    ztestdecreator creator;
    EXPECT_EQ(creator.create_by_signature(".snD"), nullptr);
    EXPECT_EQ(creator.create_by_signature(nullptr), nullptr);
    drop(creator.create_by_signature(".snd"));
}

TEST(DecoderCreator, FreshObjectHasCreationValues)
{
    ztestdecreator creator;
    DecoderObject* object = creator.create_by_id(7, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->stream, nullptr);
    EXPECT_EQ(object->scale, 1.0f);
    EXPECT_EQ(object->reserved_fn, nullptr);
    EXPECT_EQ(object->format_id, 2);
    EXPECT_EQ(object->decoder_code, 101);
    EXPECT_EQ(object->reserved_a | object->reserved_b | object->reserved_c | object->reserved_d, 0);
    EXPECT_NE(object->state, nullptr);
    int before = destroyed;
    object->destroy(object);
    EXPECT_EQ(destroyed, before + 1);
}

TEST(Creators, ReleaseOnNullCreatorReturns)
{
    ztestdecreator decoders;
    slot<ReleaseFn>(&decoders, 4)(nullptr);
    zteffectcreator effects;
    slot<ReleaseFn>(&effects, 2)(nullptr);
}

TEST(EffectCreator, SupportsAndCreatesOnlyItsIds)
{
    void* creator = static_cast<zeffectcreator*>(new zteffectcreator());
    using EffectByIdFn = EffectObject* (*)(void*, int32_t);
    for (int32_t id : { 0, 4, 9, 22, -1 }) {
        EXPECT_EQ(slot<SupportsFn>(creator, 0)(creator, id), 0) << id;
        EXPECT_EQ(slot<EffectByIdFn>(creator, 1)(creator, id), nullptr) << id;
    }
    EffectObject* object = slot<EffectByIdFn>(creator, 1)(creator, 3);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->tag_a, 3);
    EXPECT_EQ(object->tag_b, -1);
    EXPECT_EQ(object->tag_c, 1);
    EXPECT_EQ(object->mode, 3);
    EXPECT_EQ(object->params_changed, 0);
    delete object;
    slot<ReleaseFn>(creator, 2)(creator);
}

} // namespace
