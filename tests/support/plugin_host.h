// Loads plug-ins the way a host does (dlopen, zinstance) and serves decoders a stream
// from memory through the host callbacks: for tests recording what they ask for, for
// fuzzers and benchmarks over bytes the caller keeps, with nothing recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zplugin.h"

namespace testhost {

// A plug-in library loaded from the build tree's addons/ folder.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& name, int32_t host_value = 0);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    PluginEntry* entry() const { return entry_; }
    void* handle() const { return handle_; }
    std::string path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
    PluginEntry* entry_ = nullptr;
};

std::string addon_path(const std::string& name);

// Entry `slot` (a *_SLOT_* of zplugin.h) of a creator's table of operations, as a host
// calls it.
template <class Fn> Fn creator_slot(void* creator, int slot)
{
    return reinterpret_cast<Fn>((*static_cast<void***>(creator))[slot]);
}

// One call a decoder made on a stream.
struct StreamCall {
    char op; // 'r' read, 's' seek, 't' tell
    int32_t a = 0, b = 0; // read: size, count; seek: offset, origin
    int32_t result = 0;
};

// The stream a decoder object reads; its address is the handle stored in `stream`.
struct MemoryStream {
    std::vector<uint8_t> bytes; // what is read, unless the stream is over borrowed bytes
    int64_t position = 0;
    std::vector<StreamCall> calls; // every call, while `recording`
    bool recording = true;

    explicit MemoryStream(std::vector<uint8_t> data = {})
        : bytes(std::move(data))
    {
    }
    // Over `size` bytes at `data`, which the caller keeps for the stream's life; records
    // nothing, so that a fuzzer or benchmark pays only for the reads.
    MemoryStream(const uint8_t* data, size_t size)
        : recording(false)
        , borrowed_(data)
        , borrowed_size_(size)
    {
    }
    int reads() const;
    const uint8_t* data() const { return borrowed_ != nullptr ? borrowed_ : bytes.data(); }
    size_t size() const { return borrowed_ != nullptr ? borrowed_size_ : bytes.size(); }

private:
    const uint8_t* borrowed_ = nullptr;
    size_t borrowed_size_ = 0;
};

// A decoder object reading a MemoryStream of its own; destroyed with the wrapper.
struct StreamedDecoder {
    StreamedDecoder(DecoderObject* made, std::vector<uint8_t> bytes)
        : stream(std::move(bytes))
        , object(made)
    {
        object->stream = &stream;
    }
    ~StreamedDecoder() { object->destroy(object); }
    StreamedDecoder(const StreamedDecoder&) = delete;
    StreamedDecoder& operator=(const StreamedDecoder&) = delete;

    int32_t open() { return object->open(object); }
    int32_t info(int32_t key) { return object->get_info(object, key); }
    int32_t seek(uint32_t ms) { return object->seek(object, ms); }

    MemoryStream stream;
    DecoderObject* object;
};

// The names zerl_address_get was asked for, in order; cleared by the test.
std::vector<std::string>& asked_names();

// The host's callbacks, callable directly by tests and fuzzers.
int32_t stream_read(void* handle, void* buffer, int32_t size, int32_t count);
int32_t stream_seek(void* handle, int32_t offset, int32_t origin);
int32_t stream_tell(void* handle);

std::vector<uint8_t> read_file(const std::string& path);

} // namespace testhost
