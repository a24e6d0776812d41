// Effect plug-ins driven the way a host drives them: dlopen and zinstance, the creator
// called through its raw table of operations, each object through its own record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace effecthost {

// Tolerance for a value printed to six decimals and written as a float literal.
constexpr double six_decimals = 5.5e-7;

class EffectPlugin {
public:
    explicit EffectPlugin(const std::string& name, int32_t host_value = 0);
    ~EffectPlugin(); // releases the creator through its table
    EffectPlugin(const EffectPlugin&) = delete;
    EffectPlugin& operator=(const EffectPlugin&) = delete;

    const PluginEntry& entry() const { return *library_.entry(); }
    int32_t supports(int32_t id) const;
    EffectObject* create(int32_t id) const;

private:
    testhost::LoadedPlugin library_;
};

struct Destroy {
    void operator()(EffectObject* object) const { object->destroy(object); }
};
using Effect = std::unique_ptr<EffectObject, Destroy>;

struct Stereo {
    std::vector<float> left, right;
};

// Deterministic noise in [-amplitude, amplitude] on both channels, different per channel.
Stereo noise(size_t frames, float amplitude = 0.5f, uint32_t seed = 1);
Stereo constant(size_t frames, float left, float right);

void process(EffectObject* object, float* left, float* right, size_t frames);
// Runs the whole buffer through `object` in consecutive blocks whose sizes cycle through
// `sizes` (one block when empty).
void process_in_blocks(EffectObject* object, Stereo& stereo, const std::vector<size_t>& sizes = {});

// Equal bit for bit, so -0.0 and NaN payloads count.
bool same_bits(const Stereo& a, const Stereo& b);

// Counts of operator new and delete in this process, the plug-ins' calls included (the
// test program exports its replacements, so a loaded plug-in binds to them).
struct Allocations {
    long made;
    long live;
};
Allocations allocations();
// The `nth` operator new from now on (1: the next) throws std::bad_alloc.
void fail_allocation(int nth);

} // namespace effecthost
