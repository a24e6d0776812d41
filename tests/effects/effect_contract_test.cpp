// What every effect plug-in owes a host: its entry, its creator's ids, fresh objects with
// the fixed field values, empty blocks, split blocks, destruction and allocation failure.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "effect_host.h"

namespace {

using namespace effecthost;

struct EffectCase {
    const char* plugin;
    int32_t id;
    int32_t first_id, last_id; // all the plug-in answers to
    // True where creation stores the requested id in mode, which process then reads; elsewhere
    // mode starts at 0.
    bool mode_is_id;
    bool has_state;
    bool has_spare_fns;
    bool has_params;
    // True where process sets params_changed back to 0 after acting on it; the others never touch
    // the field.
    bool clears_params_changed;
};

// The three z168 rows are one plug-in that answers to ids 1 to 3, so each row repeats the whole
// range. An effect with has_state makes two allocations, the others one.
const EffectCase effects[] = {
    { "zbassboost", EFFECT_BASS_BOOST, 9, 9, false, true, true, false, true },
    { "zcrossfeed", EFFECT_CROSSFEED, 22, 22, false, true, false, true, true },
    { "z168", EFFECT_PHASE_INVERT, 1, 3, true, false, true, false, false },
    { "z168", EFFECT_SWAP_CHANNELS, 1, 3, true, false, true, false, false },
    { "z168", EFFECT_MONO_MIX, 1, 3, true, false, true, false, false },
};

class EachEffect : public testing::TestWithParam<EffectCase> {
protected:
    // 0x5eed is an arbitrary host value; the entry has to hand it back unchanged.
    EffectPlugin plugin { GetParam().plugin, 0x5eed };
    Effect make() const { return Effect(plugin.create(GetParam().id)); }
};

// googletest finds this by argument-dependent lookup and prints it for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const EffectCase& c, std::ostream* out)
{
    *out << c.plugin << " id " << c.id;
}

// Test names must be unique and hold only letters, digits and underscores. The id keeps the three
// z168 rows apart.
std::string case_name(const testing::TestParamInfo<EffectCase>& info)
{
    return std::string(info.param.plugin) + "_" + std::to_string(info.param.id);
}

TEST_P(EachEffect, EntryNamesAnEffectAndKeepsHostValue)
{
    EXPECT_EQ(plugin.entry().kind, PLUGIN_KIND_EFFECT);
    EXPECT_EQ(plugin.entry().host_value, 0x5eed);
    EXPECT_NE(plugin.entry().creator, nullptr);
}

TEST_P(EachEffect, OtherIdsGiveNullAndAllocateNothing)
{
    // The ids of the three plug-ins with their neighbours, then zero, a negative and the largest
    // value. Ids that belong to another plug-in have to be refused as well.
    for (int32_t id : { 0, -1, 1, 2, 3, 4, 8, 9, 10, 21, 22, 23, 0x7fffffff }) {
        const bool own = id >= GetParam().first_id && id <= GetParam().last_id;
        EXPECT_EQ(plugin.supports(id), own ? 1 : 0) << id;
        if (own)
            continue;
        // made counts allocations and does not fall when memory is freed, so one that is made and
        // released again would still show.
        long before = allocations().made;
        EXPECT_EQ(plugin.create(id), nullptr) << id;
        EXPECT_EQ(allocations().made, before) << id;
    }
}

TEST_P(EachEffect, FreshObjectHoldsItsCreationValues)
{
    const EffectCase& c = GetParam();
    Effect effect = make();
    ASSERT_NE(effect, nullptr);
    EffectObject& o = *effect;
    EXPECT_EQ(o.tag_a, 3);
    EXPECT_EQ(o.tag_b, -1);
    EXPECT_EQ(o.tag_c, 1);
    EXPECT_EQ(o.mode, c.mode_is_id ? c.id : 0);
    // The OR is zero only if each of the five fields is zero.
    EXPECT_EQ(o.spare_a | o.params_changed | o.spare_b | o.spare_c | o.spare_d, 0);
    EXPECT_NE(o.process, nullptr);
    EXPECT_NE(o.destroy, nullptr);
    EXPECT_EQ(o.spare_fn_a != nullptr, c.has_spare_fns);
    EXPECT_EQ(o.spare_fn_b != nullptr, c.has_spare_fns);
    EXPECT_EQ(o.set_param != nullptr, c.has_params);
    EXPECT_EQ(o.get_param != nullptr, c.has_params);
    EXPECT_EQ(o.state != nullptr, c.has_state);
}

TEST_P(EachEffect, SpareFunctionsDoNothing)
{
    if (!GetParam().has_spare_fns)
        GTEST_SKIP() << "no spare functions";
    Effect effect = make();
    // A copy of the object's own fields; the comparison would show a changed flag, mode or
    // pointer.
    EffectObject before = *effect;
    effect->spare_fn_a(effect.get());
    effect->spare_fn_b(effect.get());
    EXPECT_EQ(std::memcmp(&before, effect.get(), sizeof before), 0);
}

TEST_P(EachEffect, EmptyBlockTouchesNoSampleButHonoursParamsChanged)
{
    Effect effect = make();
    // Raised before a block of no frames: effects that act on the flag must do so even when there
    // is nothing to process.
    effect->params_changed = 1;
    Stereo samples = noise(8);
    const Stereo original = samples;
    process(effect.get(), samples.left.data(), samples.right.data(), 0);
    EXPECT_TRUE(same_bits(samples, original));
    EXPECT_EQ(effect->params_changed, GetParam().clears_params_changed ? 0 : 1);
}

TEST_P(EachEffect, SplitBlocksGiveTheWholeBlockResult)
{
    const Stereo input = noise(2000, 0.9f);
    Stereo whole = input;
    Effect reference = make();
    process_in_blocks(reference.get(), whole);
    // Equal bits need the history carried from call to call, and the same arithmetic in a vector
    // loop as in its rest. The sizes cover an odd block, single frames, a mixture, and one block
    // longer than the 2000 frames.
    const std::vector<size_t> splits[] = { { 509 }, { 1 }, { 1, 7, 992 }, { 4096 } };
    for (const auto& sizes : splits) {
        Effect effect = make();
        Stereo split = input;
        process_in_blocks(effect.get(), split, sizes);
        EXPECT_TRUE(same_bits(split, whole)) << "first block " << sizes[0];
    }
}

TEST_P(EachEffect, RaisedParamsChangedRestartsLikeAFreshObject)
{
    const Stereo block = noise(700, 0.4f, 11);
    Stereo fresh_output = block;
    process_in_blocks(make().get(), fresh_output);

    // One object serves both rounds, so the second starts with the history left by the first.
    Effect used = make();
    for (bool empty_block_first : { false, true }) {
        Stereo earlier = noise(300, 0.9f, 12);
        process_in_blocks(used.get(), earlier);
        Stereo output = block;
        used->params_changed = 1;
        // The empty block uses up the flag. The history must be cleared at that moment, or the
        // real block would start from the old noise with nothing left to say so.
        if (empty_block_first)
            process(used.get(), output.left.data(), output.right.data(), 0);
        process_in_blocks(used.get(), output, { 509 });
        EXPECT_EQ(used->params_changed, GetParam().clears_params_changed ? 0 : 1);
        EXPECT_TRUE(same_bits(output, fresh_output)) << empty_block_first;
    }
}

TEST_P(EachEffect, DestroyFreesObjectAndState)
{
    Stereo samples = noise(64);
    long before = allocations().live;
    // A plain pointer, so that the test calls destroy itself and can count afterwards. The samples
    // are allocated before the count is taken and do not disturb it.
    EffectObject* object = plugin.create(GetParam().id);
    ASSERT_NE(object, nullptr);
    // One allocation for the object and, where there is one, a second for its state. destroy must
    // release both.
    EXPECT_EQ(allocations().live, before + (GetParam().has_state ? 2 : 1));
    process(object, samples.left.data(), samples.right.data(), 64);
    object->destroy(object);
    EXPECT_EQ(allocations().live, before);
}

TEST_P(EachEffect, AllocationFailureThrowsAndLeavesNothing)
{
    const int allocations_per_object = GetParam().has_state ? 2 : 1;
    // Fails the first allocation and then, for effects with state, the second. In that round the
    // first has already succeeded and has to be freed before the exception leaves create.
    for (int nth = 1; nth <= allocations_per_object; ++nth) {
        long before = allocations().live;
        fail_allocation(nth);
        EXPECT_THROW(plugin.create(GetParam().id), std::bad_alloc) << nth;
        // Turns the failure off before the next check, which may allocate too.
        fail_allocation(0);
        EXPECT_EQ(allocations().live, before) << nth;
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, EachEffect, testing::ValuesIn(effects), case_name);

TEST(EffectCreators, ReleaseOnNullCreatorReturns)
{
    for (const char* name : { "zbassboost", "zcrossfeed", "z168" }) {
        testhost::LoadedPlugin library(name);
        void* creator = library.entry()->creator;
        // The function is fetched from a real creator, since a null one has no slots to read; only
        // then is it called with null.
        auto release = testhost::creator_slot<void (*)(void*)>(creator, EFFECTCREATOR_SLOT_RELEASE);
        release(nullptr);
        release(creator);
    }
}

} // namespace
