/*
 * Loads plug-in libraries from the add-ons folder and answers the lookups and stream calls they
 * make back into the test program. A LoadedPlugin opens the library, calls its zinstance and keeps
 * the entry that returns. Decoders get the three stream callbacks by name from zerl_address_get,
 * which logs what was asked for. The callbacks work on one MemoryStream, passed as the opaque
 * handle: they share its position and log to its calls while recording is on.
 */
#include "plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testhost {

std::string addon_path(const std::string& name)
{
    return std::string(ORVEX_ADDONS_DIR) + "/" + name + ".so";
}

LoadedPlugin::LoadedPlugin(const std::string& name, int32_t host_value)
    : path_(addon_path(name))
{
    // RTLD_NOW binds undefined functions here, so a missing one fails the load rather than a later
    // call; RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded later.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error("dlopen " + path_ + ": " + dlerror());
    auto instance = reinterpret_cast<zinstance_fn>(dlsym(handle_, "zinstance"));
    if (instance == nullptr)
        throw std::runtime_error("no zinstance in " + path_);
    entry_ = instance(host_value);
}

LoadedPlugin::~LoadedPlugin()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

int MemoryStream::reads() const
{
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [](const StreamCall& c) { return c.op == 'r'; }));
}

std::vector<std::string>& asked_names()
{
    static std::vector<std::string> names;
    return names;
}

int32_t stream_read(void* handle, void* buffer, int32_t size, int32_t count)
{
    auto* s = static_cast<MemoryStream*>(handle);
    int32_t items = 0;
    // Keeps the division below from a zero size; a position at or past the end reads nothing.
    if (size > 0 && count > 0 && s->position >= 0 && s->position < int64_t(s->size())) {
        int64_t left = int64_t(s->size()) - s->position;
        // Whole items only: with 10 bytes left, size 4 and count 5 give 2 items, and the last 2
        // bytes stay unread.
        items = static_cast<int32_t>(std::min<int64_t>(count, left / size));
        std::memcpy(buffer, s->data() + s->position, size_t(items) * size_t(size));
        s->position += int64_t(items) * size;
    }
    if (s->recording)
        s->calls.push_back({ 'r', size, count, items });
    return items;
}

int32_t stream_seek(void* handle, int32_t offset, int32_t origin)
{
    auto* s = static_cast<MemoryStream*>(handle);
    int64_t base = origin == STREAM_FROM_CURRENT ? s->position
        : origin == STREAM_FROM_END              ? int64_t(s->size())
                                                 : 0;
    int64_t target = base + offset;
    int32_t result = -1;
    // A target before the start fails and leaves the position alone; one past the end is accepted,
    // and the next read returns 0.
    if (target >= 0) {
        s->position = target;
        result = 0;
    }
    if (s->recording)
        s->calls.push_back({ 's', offset, origin, result });
    return result;
}

int32_t stream_tell(void* handle)
{
    auto* s = static_cast<MemoryStream*>(handle);
    if (s->recording)
        s->calls.push_back({ 't', 0, 0, static_cast<int32_t>(s->position) });
    return static_cast<int32_t>(s->position);
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

} // namespace testhost

// The host's lookup, bound by decoders loaded into a test program.
extern "C" __attribute__((visibility("default"))) void* zerl_address_get(const char* name)
{
    // A null name is logged as an empty one, since a std::string cannot be built from null.
    testhost::asked_names().push_back(name ? name : "");
    if (name == nullptr)
        return nullptr;
    if (std::strcmp(name, "stream_read") == 0)
        return reinterpret_cast<void*>(&testhost::stream_read);
    if (std::strcmp(name, "stream_seek") == 0)
        return reinterpret_cast<void*>(&testhost::stream_seek);
    if (std::strcmp(name, "stream_tell") == 0)
        return reinterpret_cast<void*>(&testhost::stream_tell);
    return nullptr;
}
