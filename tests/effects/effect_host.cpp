/*
 * Replaces the global operator new and delete so that tests can count heap use and make a chosen
 * allocation fail, and drives effect plug-ins through their raw tables. An EffectPlugin asks its
 * library's creator for objects and releases that creator when it goes. Generated stereo buffers
 * run through an object whole or in blocks, and the results are compared by their bits. The
 * counters are shared by the whole process, so compare two readings rather than expect absolute
 * numbers.
 */
#include "effect_host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<long> made { 0 };
std::atomic<long> live { 0 };
std::atomic<int> failing_in { 0 };

using SupportsFn = int32_t (*)(void*, int32_t);
using CreateByIdFn = EffectObject* (*)(void*, int32_t);
using ReleaseFn = void (*)(void*);

} // namespace

void* operator new(std::size_t size)
{
    // Armed with 3, two calls succeed and the third brings the count to 0 and throws, which also
    // disarms it. The failed call is not counted as made.
    if (failing_in > 0 && --failing_in == 0)
        throw std::bad_alloc();
    // malloc(0) may return null, which would pass for running out of memory.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    ++made;
    ++live;
    return memory;
}

void operator delete(void* memory) noexcept
{
    if (memory == nullptr)
        return;
    --live;
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    operator delete(memory);
}

namespace effecthost {

EffectPlugin::EffectPlugin(const std::string& name, int32_t host_value)
    : library_(name, host_value)
{
}

EffectPlugin::~EffectPlugin()
{
    // The body runs before library_ is destroyed, so the creator is released first.
    void* creator = library_.entry()->creator;
    testhost::creator_slot<ReleaseFn>(creator, EFFECTCREATOR_SLOT_RELEASE)(creator);
}

int32_t EffectPlugin::supports(int32_t id) const
{
    void* creator = library_.entry()->creator;
    return testhost::creator_slot<SupportsFn>(creator, CREATOR_SLOT_SUPPORTS)(creator, id);
}

EffectObject* EffectPlugin::create(int32_t id) const
{
    void* creator = library_.entry()->creator;
    return testhost::creator_slot<CreateByIdFn>(creator, EFFECTCREATOR_SLOT_CREATE_BY_ID)(
        creator, id);
}

Stereo noise(size_t frames, float amplitude, uint32_t seed)
{
    Stereo stereo { std::vector<float>(frames), std::vector<float>(frames) };
    uint32_t x = seed * 2654435761u + 12345u;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; 0 gives -amplitude and 2^23 gives 0.
        return amplitude * (float(x >> 8) / float(1u << 23) - 1.0f);
    };
    for (size_t i = 0; i < frames; ++i) {
        stereo.left[i] = next();
        stereo.right[i] = next();
    }
    return stereo;
}

Stereo constant(size_t frames, float left, float right)
{
    return { std::vector<float>(frames, left), std::vector<float>(frames, right) };
}

void process(EffectObject* object, float* left, float* right, size_t frames)
{
    StereoBlock block { left, right, static_cast<uint32_t>(frames) };
    object->process(object, &block);
}

void process_in_blocks(EffectObject* object, Stereo& stereo, const std::vector<size_t>& sizes)
{
    const size_t frames = stereo.left.size();
    size_t done = 0;
    for (size_t k = 0; done < frames; ++k) {
        // Sizes {64, 100} over 200 frames give blocks of 64, 100 and 36.
        size_t size = sizes.empty() ? frames : std::min(sizes[k % sizes.size()], frames - done);
        process(object, stereo.left.data() + done, stereo.right.data() + done, size);
        done += size;
    }
}

bool same_bits(const Stereo& a, const Stereo& b)
{
    auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size()
            && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
    };
    return same(a.left, b.left) && same(a.right, b.right);
}

Allocations allocations()
{
    return { made.load(), live.load() };
}

void fail_allocation(int nth)
{
    failing_in = nth;
}

} // namespace effecthost
