// The skeleton every plug-in is built from: the shared creators, object construction
// and zinstance. Plug-in side only; a host needs nothing but zplugin.h. A plug-in supplies only its
// tables and entry functions, as a small "format" or "effect" description class:
//
//   struct WavFormat {
//       static constexpr int32_t ids[] = {FORMAT_WAV};
//       static constexpr const char* extensions[] = {"wav"};
//       static constexpr char signature[4] = {'R', 'I', 'F', 'F'};
//       static DecoderObject* create();   // a fresh object with its creation values
//   };
//   ZPLUGIN_DECODER(zwavdecreator, WavFormat)
//
// A creator of its own (z200's) derives from zplugin::DecoderCreator and is exported with
// ZPLUGIN_DECODER_ENTRY.
//
// Errors: creating operations answer null for what the plug-in does not take; an
// allocation failure propagates as std::bad_alloc, as the contract says.
#pragma once

#include <cstring>
#include <new>

#include "zplugin.h"

#define ZPLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace zplugin {

// The static record every plug-in hands out; one per library.
inline PluginEntry entry;

// Host stream callbacks of a decoder library, written once by zinstance.
struct HostStream {
    zerl_stream_tell_fn tell = nullptr;
    zerl_stream_seek_fn seek = nullptr;
    zerl_stream_read_fn read = nullptr;
};
inline HostStream host;

template <class Table, size_t N> constexpr bool contains(const Table (&ids)[N], int32_t id)
{
    for (auto candidate : ids)
        if (candidate == id)
            return true;
    return false;
}

// Deletes a creator unless it is null. The opaque copy keeps the compiler from
// assuming `this` is never null and dropping the test.
template <class Creator> void release_creator(Creator* self)
{
    asm("" : "+r"(self));
    if (self != nullptr)
        delete self;
}

template <class Format> class DecoderCreator : public zdecreator {
public:
    ZPLUGIN_CALL ~DecoderCreator() override = default;
    int32_t ZPLUGIN_CALL supports(int32_t id) override { return contains(Format::ids, id) ? 1 : 0; }

    DecoderObject* ZPLUGIN_CALL create_by_extension(const char* extension) override
    {
        if (extension == nullptr)
            return nullptr;
        // Only the extension's own length is compared, so "aux" matches "au".
        for (const char* candidate : Format::extensions)
            if (std::strncmp(extension, candidate, std::strlen(candidate)) == 0)
                return Format::create();
        return nullptr;
    }

    DecoderObject* ZPLUGIN_CALL create_by_id(int32_t id, int32_t extra) override
    {
        (void)extra;
        return contains(Format::ids, id) ? Format::create() : nullptr;
    }

    DecoderObject* ZPLUGIN_CALL create_by_signature(const char* first_bytes) override
    {
        if (first_bytes == nullptr || std::memcmp(first_bytes, Format::signature, 4) != 0)
            return nullptr;
        return Format::create();
    }

    void ZPLUGIN_CALL release() override { release_creator(this); }
};

template <class Effect> class EffectCreator : public zeffectcreator {
public:
    ZPLUGIN_CALL ~EffectCreator() override = default;
    int32_t ZPLUGIN_CALL supports(int32_t id) override { return contains(Effect::ids, id) ? 1 : 0; }

    EffectObject* ZPLUGIN_CALL create_by_id(int32_t id) override
    {
        return contains(Effect::ids, id) ? Effect::create(id) : nullptr;
    }

    void ZPLUGIN_CALL release() override { release_creator(this); }
};

// The entry points and constants a decoder object starts with.
struct DecoderEntries {
    decltype(DecoderObject::author) author;
    decltype(DecoderObject::open) open;
    decltype(DecoderObject::seek) seek;
    decltype(DecoderObject::read) read;
    decltype(DecoderObject::destroy) destroy;
    decltype(DecoderObject::get_info) get_info;
    int32_t format_id;
    int32_t decoder_code;
};

// Gives a fresh record a value-initialised State; the record is freed again when the
// state cannot be allocated.
template <class State, class Record> Record* with_state(Record* object)
{
    try {
        object->state = new State {};
    } catch (...) {
        delete object;
        throw;
    }
    return object;
}

template <class State, class Record> State* state_of(Record* object)
{
    return static_cast<State*>(object->state);
}

// Frees the private state and the record.
template <class State, class Record> void delete_with_state(Record* object)
{
    delete state_of<State>(object);
    object->state = nullptr;
    delete object;
}

// A zero-filled record with the entries set and `scale` 1.0, without a state.
inline DecoderObject* new_decoder_record(const DecoderEntries& entries)
{
    auto* object = new DecoderObject {};
    object->author = entries.author;
    object->open = entries.open;
    object->seek = entries.seek;
    object->read = entries.read;
    object->destroy = entries.destroy;
    object->get_info = entries.get_info;
    object->format_id = entries.format_id;
    object->decoder_code = entries.decoder_code;
    object->scale = 1.0f;
    return object;
}

// The same record owning a value-initialised State.
template <class State> DecoderObject* new_decoder(const DecoderEntries& entries)
{
    return with_state<State>(new_decoder_record(entries));
}

template <class State> void delete_decoder(DecoderObject* object)
{
    delete_with_state<State>(object);
}

template <class State> void delete_effect(EffectObject* object)
{
    delete_with_state<State>(object);
}

inline void ignore_call(EffectObject*) { }

// The entry points an effect object starts with; null for an operation it does not offer.
struct EffectEntries {
    decltype(EffectObject::process) process = nullptr;
    decltype(EffectObject::destroy) destroy = nullptr;
    decltype(EffectObject::spare_fn_a) spare_fn_a = nullptr;
    decltype(EffectObject::spare_fn_b) spare_fn_b = nullptr;
    decltype(EffectObject::set_param) set_param = nullptr;
    decltype(EffectObject::get_param) get_param = nullptr;
};

// A zero-filled effect record with the fixed tags and the entries set.
inline EffectObject* new_effect(const EffectEntries& entries = {})
{
    auto* object = new EffectObject {};
    object->tag_a = 3;
    object->tag_b = -1;
    object->tag_c = 1;
    object->process = entries.process;
    object->destroy = entries.destroy;
    object->spare_fn_a = entries.spare_fn_a;
    object->spare_fn_b = entries.spare_fn_b;
    object->set_param = entries.set_param;
    object->get_param = entries.get_param;
    return object;
}

// The same record owning a value-initialised State.
template <class State> EffectObject* new_effect(const EffectEntries& entries)
{
    return with_state<State>(new_effect(entries));
}

// A creator with a static prepare() has it called at every zinstance, before anything
// else: the place for a plug-in's own library set-up.
template <class Creator> PluginEntry* decoder_instance(int32_t host_value)
{
    if constexpr (requires { Creator::prepare(); })
        Creator::prepare();
    host.tell = reinterpret_cast<zerl_stream_tell_fn>(zerl_address_get("stream_tell"));
    host.seek = reinterpret_cast<zerl_stream_seek_fn>(zerl_address_get("stream_seek"));
    host.read = reinterpret_cast<zerl_stream_read_fn>(zerl_address_get("stream_read"));
    entry.host_value = host_value;
    entry.kind = PLUGIN_KIND_DECODER;
    entry.creator = static_cast<zdecreator*>(new Creator());
    return &entry;
}

template <class Creator> PluginEntry* effect_instance(int32_t host_value)
{
    entry.host_value = host_value;
    entry.kind = PLUGIN_KIND_EFFECT;
    entry.creator = static_cast<zeffectcreator*>(new Creator());
    return &entry;
}

} // namespace zplugin

#define ZPLUGIN_DECODER_ENTRY(Creator)                                                             \
    ZPLUGIN_EXPORT PluginEntry* ZPLUGIN_CALL zinstance(int32_t host_value)                         \
    {                                                                                              \
        return zplugin::decoder_instance<Creator>(host_value);                                     \
    }

#define ZPLUGIN_EFFECT_ENTRY(Creator)                                                              \
    ZPLUGIN_EXPORT PluginEntry* ZPLUGIN_CALL zinstance(int32_t host_value)                         \
    {                                                                                              \
        return zplugin::effect_instance<Creator>(host_value);                                      \
    }

// The plug-in's creator class `Name`, made of a description, and its zinstance.
#define ZPLUGIN_CREATOR_CLASS(Name, Base)                                                          \
    class Name final : public Base {                                                               \
    public:                                                                                        \
        ZPLUGIN_CALL ~Name() override = default;                                                   \
    };
#define ZPLUGIN_DECODER(Name, Format)                                                              \
    ZPLUGIN_CREATOR_CLASS(Name, zplugin::DecoderCreator<Format>)                                   \
    ZPLUGIN_DECODER_ENTRY(Name)
#define ZPLUGIN_EFFECT(Name, Effect)                                                               \
    ZPLUGIN_CREATOR_CLASS(Name, zplugin::EffectCreator<Effect>)                                    \
    ZPLUGIN_EFFECT_ENTRY(Name)
