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
    // Has to name the same state type as new_decoder in create.
    zplugin::delete_decoder<TestState>(object);
}

struct TestFormat {
    // Two ids lead to one format: create always fills in format_id 2, so an object asked for as 7
    // reports 2 as well.
    static constexpr int32_t ids[] = { 2, 7 };
    static constexpr const char* extensions[] = { "au", "snd" };
    // Four characters with no terminator, so it has to be compared by length and not as a C
    // string.
    static constexpr char signature[4] = { '.', 's', 'n', 'd' };
    static DecoderObject* create()
    {
        // Only open_nothing and destroy_test are given; the null operations must not be called on
        // these objects. The last two values become format_id 2 and decoder_code 101.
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

// A slot of the table, numbered as zplugin.h numbers them for C hosts.
template <class Fn> Fn slot(void* creator, int number)
{
    // The first word of a creator is the address of its table, so one read reaches the table and
    // the index picks the operation.
    void** table = *static_cast<void***>(creator);
    return reinterpret_cast<Fn>(table[number]);
}

using SupportsFn = creator_supports_fn;
using ByTextFn = decreator_create_by_text_fn;
using ByIdFn = decreator_create_by_id_fn;
using ReleaseFn = creator_release_fn;

void drop(DecoderObject* object)
{
    // On failure ASSERT_NE returns from drop alone, which keeps a null from being called through
    // while the test goes on.
    ASSERT_NE(object, nullptr);
    object->destroy(object);
}

TEST(DecoderCreator, OperationsSitInSlotOrder)
{
    // Converted to zdecreator* before the type is lost to void*, because slot reads the table from
    // exactly this address.
    void* creator = static_cast<zdecreator*>(new ztestdecreator());
    EXPECT_EQ(slot<SupportsFn>(creator, CREATOR_SLOT_SUPPORTS)(creator, 7), 1);
    EXPECT_EQ(slot<SupportsFn>(creator, CREATOR_SLOT_SUPPORTS)(creator, 3), 0);
    drop(slot<ByTextFn>(creator, DECREATOR_SLOT_CREATE_BY_EXTENSION)(creator, "snd"));
    drop(slot<ByIdFn>(creator, DECREATOR_SLOT_CREATE_BY_ID)(creator, 2, 12345));
    EXPECT_EQ(slot<ByIdFn>(creator, DECREATOR_SLOT_CREATE_BY_ID)(creator, 3, 0), nullptr);
    drop(slot<ByTextFn>(creator, DECREATOR_SLOT_CREATE_BY_SIGNATURE)(creator, ".snd"));
    // Last, because release disposes of the creator; no delete follows the new above.
    slot<ReleaseFn>(creator, DECREATOR_SLOT_RELEASE)(creator);
}

TEST(DecoderCreator, ExtensionsCompareOverTheirOwnLength)
{
    ztestdecreator creator;
    // A text is accepted when it begins with a listed extension: "aux" matches "au" in its first
    // two characters, "sn" runs out before the third of "snd", and case counts.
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
    // The counter is shared by all tests in this program, so only its growth by one is compared.
    int before = destroyed;
    object->destroy(object);
    EXPECT_EQ(destroyed, before + 1);
}

TEST(Creators, ReleaseOnNullCreatorReturns)
{
    ztestdecreator decoders;
    // The table comes from a live creator; only the object argument is null.
    slot<ReleaseFn>(&decoders, DECREATOR_SLOT_RELEASE)(nullptr);
    zteffectcreator effects;
    slot<ReleaseFn>(&effects, EFFECTCREATOR_SLOT_RELEASE)(nullptr);
}

TEST(EffectCreator, SupportsAndCreatesOnlyItsIds)
{
    void* creator = static_cast<zeffectcreator*>(new zteffectcreator());
    using EffectByIdFn = effectcreator_create_by_id_fn;
    // 0 and 4 sit just outside the supported 1 to 3.
    for (int32_t id : { 0, 4, 9, 22, -1 }) {
        EXPECT_EQ(slot<SupportsFn>(creator, CREATOR_SLOT_SUPPORTS)(creator, id), 0) << id;
        EXPECT_EQ(
            slot<EffectByIdFn>(creator, EFFECTCREATOR_SLOT_CREATE_BY_ID)(creator, id), nullptr)
            << id;
    }
    EffectObject* object = slot<EffectByIdFn>(creator, EFFECTCREATOR_SLOT_CREATE_BY_ID)(creator, 3);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->tag_a, 3);
    EXPECT_EQ(object->tag_b, -1);
    EXPECT_EQ(object->tag_c, 1);
    EXPECT_EQ(object->mode, 3);
    EXPECT_EQ(object->params_changed, 0);
    delete object;
    slot<ReleaseFn>(creator, EFFECTCREATOR_SLOT_RELEASE)(creator);
}

} // namespace
