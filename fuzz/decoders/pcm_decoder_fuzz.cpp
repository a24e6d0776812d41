// One fuzzer for each decoder plug-in of a stream format (FUZZ_PLUGIN, FUZZ_FORMAT): the
// input is the stream. FUZZ_COMPRESSED: a few bytes may decode to many samples, and a
// stream may leave its length unsaid (duration 0). The plug-in library itself is loaded, as a host
// loads it, and driven through open, reads of varied counts, seeks and information queries while
// the contracts are checked.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "plugin_host.h"
#include "zplugin.h"

namespace {

zdecreator* creator = nullptr;

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "contract broken: %s\n", what);
        std::abort();
    }
}

// Cheap deterministic choices drawn from the input itself.
struct Choices {
    uint32_t state;
    uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

constexpr int32_t counts[] = { 1, 2, 3, 5, 7, 64, 509, 4096, 1, 3, 0, -1, 45201, 180801 };
constexpr size_t count_kinds = sizeof counts / sizeof counts[0];
constexpr float untouched = -12345.0f;
#ifdef FUZZ_COMPRESSED
constexpr bool compressed = true;
#else
constexpr bool compressed = false;
#endif

// One buffer per count, allocated at the exact size so that the sanitizer sees any write
// past it, and kept across inputs: between reads every element holds `untouched`, so
// that only what a read wrote needs filling again.
struct ReadBuffer {
    std::unique_ptr<float[]> samples;
    size_t size = 0;
};
ReadBuffer buffers[count_kinds];

ReadBuffer& buffer_for(size_t kind)
{
    ReadBuffer& buffer = buffers[kind];
    if (buffer.samples == nullptr) {
        buffer.size = size_t(counts[kind] > 0 ? counts[kind] : 1);
        buffer.samples = std::make_unique<float[]>(buffer.size);
        std::fill_n(buffer.samples.get(), buffer.size, untouched);
    }
    return buffer;
}

// Reads counts[kind] samples and checks what came back.
int32_t checked_read(DecoderObject* object, size_t kind)
{
    const int32_t count = counts[kind];
    ReadBuffer& buffer = buffer_for(kind);
    float* out = buffer.samples.get();
    int32_t n = object->read(object, out, count);
    if (count <= 0) {
        require(n == 0, "a count of 0 or less reads nothing");
        require(out[0] == untouched, "a count of 0 or less writes nothing");
        return 0;
    }
    require(n >= 0 && n <= count, "a read writes at most count samples");
    size_t checked_end = std::min(buffer.size, size_t(n) + 64);
    for (size_t i = size_t(n); i < checked_end; ++i)
        require(out[i] == untouched, "nothing is written past the samples returned");
    require(size_t(n) == buffer.size || out[buffer.size - 1] == untouched,
        "the buffer's end is untouched");
    std::fill_n(out, n, untouched);
    return n;
}

// Mostly the small counts; the two that pass every staging buffer now and then.
size_t pick_count(Choices& choose)
{
    uint32_t pick = choose.next() % 64;
    return pick < 60 ? pick % 12 : 12 + pick % 2;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* path = ORVEX_ADDONS_DIR "/" FUZZ_PLUGIN ".so";
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::abort();
    }
    auto instance = reinterpret_cast<zinstance_fn>(dlsym(library, "zinstance"));
    require(instance != nullptr, "the plug-in exports zinstance");
    PluginEntry* entry = instance(0);
    require(entry != nullptr && entry->kind == PLUGIN_KIND_DECODER, "a decoder entry");
    creator = static_cast<zdecreator*>(entry->creator);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    testhost::MemoryStream stream(data, size);
    DecoderObject* object = creator->create_by_id(FUZZ_FORMAT, 0);
    require(object != nullptr, "create_by_id makes an object");
    object->stream = &stream;
    if (object->open(object) != 1) {
        object->destroy(object);
        return 0;
    }
    require(object->read != nullptr, "an opened decoder has a reader");
    int32_t channels = object->get_info(object, INFO_CHANNELS);
    int32_t rate = object->get_info(object, INFO_SAMPLE_RATE);
    uint32_t duration = uint32_t(object->get_info(object, INFO_DURATION));
    require(channels != 0 && rate != 0, "an opened stream has channels and a rate");

    Choices choose { uint32_t(size) * 2654435761u ^ (size ? data[size - 1] : 0u) };
    // A first pass straight through: the position never passes the duration, and no
    // more samples come than the stream could hold.
    uint64_t total = 0;
    for (int i = 0; i < 32; ++i) {
        int32_t n = checked_read(object, pick_count(choose));
        total += uint32_t(n);
        require(uint32_t(object->get_info(object, INFO_POSITION)) <= duration
                || (compressed && duration == 0),
            "the position stays within the duration");
        if (n == 0 && choose.next() % 4 == 0)
            break;
    }
    require(compressed || total <= uint64_t(size) * 2, "no more samples than the stream holds");

    // Then seeks anywhere, including far past the end, mixed with reads and queries.
    for (int i = 0; i < 8; ++i) {
        uint32_t ms
            = choose.next() % 3 == 0 ? choose.next() * 997u : choose.next() % (duration + 2);
        require(object->seek(object, ms) == 1, "seek answers 1");
        checked_read(object, pick_count(choose));
        for (int32_t key : { int32_t(INFO_POSITION), 2, int32_t(INFO_SAMPLE_FORMAT), 23, 24 })
            object->get_info(object, key);
    }
    object->destroy(object);
    return 0;
}
