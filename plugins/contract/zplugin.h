// The plug-in binary interface: everything a host and a plug-in agree on, and all of it.
// Plain C types, with the two creator classes for C++ and their table of operations
// described slot by slot for C; in a 32-bit build every record is a run of 32-bit words.
//
// Every plug-in is a shared library exporting one function, zinstance. The host calls
// it once, gets a PluginEntry and from its creator asks for objects: DecoderObjects that
// read a stream through the host's callbacks, EffectObjects that run over stereo blocks.
//
// Each entry says on which thread it may be called and who owns what:
//   [load]   the thread that loads the library: zinstance, and release before unloading
//   [any]    any thread at any time after zinstance; no locks are taken
//   [object] the thread using the object; one thread at a time per object, while
//            distinct objects, also of one plug-in, may be used on different threads
#pragma once

#include <stddef.h>
#include <stdint.h>

// Calling convention
//
// Every call across the boundary, the creators' operations and destructors included,
// uses the platform's plain C convention with the callee's object as the first argument,
// and every entry and callback type below carries ZPLUGIN_CALL. On 32-bit Windows that is
// cdecl: all arguments on the stack, the creator first, the caller cleaning up. C++
// compilers make member functions thiscall there (the object in ECX, the callee cleaning
// up), so the creator classes below declare each of their functions ZPLUGIN_CALL. On the
// System V platforms a member function already takes the object as its first argument,
// and the macro is empty.
//
// A Windows host built with another compiler than GCC or Clang must expect the table of
// the Itanium ABI that these plug-ins are built with: two destructor slots (complete,
// then deleting, each taking only the creator), then the operations in the slot order
// below, all cdecl. MSVC gives a class with a virtual destructor one slot only, the
// scalar deleting destructor (thiscall, with a flags argument), so an MSVC host must not
// declare the creator classes with a virtual destructor: it reads the table as an array
// of function pointers (the CREATOR_SLOT_* numbers and the *_fn types below), or declares
// two placeholder __cdecl virtual functions in the destructor's place and every operation
// __cdecl, which is what the classes below do when _MSC_VER is defined (a host can then
// include this header and call them; the plug-ins themselves are built with GCC). A host
// never calls the destructor slots; release frees a creator. An allocation
// failure inside a plug-in is a C++ exception of the plug-in's own runtime: a host cannot
// catch it across the boundary, and on Windows it ends the process.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ZPLUGIN_CALL __cdecl
#else
#define ZPLUGIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Kinds, formats, information keys, sample codes, effect ids and parameters

enum {
    PLUGIN_KIND_DECODER = 1,
    PLUGIN_KIND_EFFECT = 2,
};

enum {
    FORMAT_WAV = 1,
    FORMAT_AU = 2,
    FORMAT_AIFF = 3,
    // The four tracker-module formats.
    FORMAT_MOD = 14,
    FORMAT_S3M = 15,
    FORMAT_XM = 16,
    FORMAT_IT = 17,
    // The compressed formats.
    FORMAT_FLAC = 20,
    FORMAT_VORBIS = 21,
    FORMAT_OPUS = 22,
    FORMAT_M4A = 23, // AAC or ALAC in an MP4 file
};

enum {
    INFO_POSITION = 1, // ms played so far
    INFO_SAMPLE_RATE = 5, // Hz
    INFO_CHANNELS = 6,
    INFO_SAMPLE_FORMAT = 7, // a SAMPLE_* code (the AIFF decoder answers its bit count)
    INFO_DURATION = 8, // ms
    INFO_BIT_RATE = 23, // rate * channels * bits, 32-bit product
};

enum {
    SAMPLE_UNKNOWN = -1,
    SAMPLE_PCM4 = 0,
    SAMPLE_S8 = 1,
    SAMPLE_U8 = 2,
    SAMPLE_S16 = 3,
    SAMPLE_S24 = 5,
    SAMPLE_S32 = 6,
    SAMPLE_ULAW = 11,
    SAMPLE_ALAW = 12,
};

enum {
    EFFECT_PHASE_INVERT = 1,
    EFFECT_SWAP_CHANNELS = 2,
    EFFECT_MONO_MIX = 3,
    EFFECT_BASS_BOOST = 9,
    EFFECT_CROSSFEED = 22,
};

enum {
    PARAM_CROSSFEED_LEVEL = 1,
};

// The origins of stream_seek. (Not STREAM_SEEK_*: <windows.h> has those, for IStream.)
enum {
    STREAM_FROM_START = 0,
    STREAM_FROM_CURRENT = 1,
    STREAM_FROM_END = 2,
};

// Host callbacks

// [object] The host's stream callbacks, called by a decoder on the thread using its
// object; `handle` is the object's `stream`, the host's own. Reads up to `count` items
// of `size` bytes into `buffer` (the decoder's); answers the whole items read, 0 at the end.
typedef int32_t(ZPLUGIN_CALL* zerl_stream_read_fn)(
    void* handle, void* buffer, int32_t size, int32_t count);
// [object] Moves the stream; origin is a STREAM_FROM_*. The result is never examined.
typedef int32_t(ZPLUGIN_CALL* zerl_stream_seek_fn)(void* handle, int32_t offset, int32_t origin);
// [object] Current offset in bytes from the start of the stream.
typedef int32_t(ZPLUGIN_CALL* zerl_stream_tell_fn)(void* handle);

// [load] Provided by the host, looked up by decoders in zinstance: "stream_tell",
// "stream_seek", "stream_read", in that order; the addresses are the host's and live as
// long as it. Effects never import it.
void* ZPLUGIN_CALL zerl_address_get(const char* name);

// Decoder objects
//
// Made by a decoder creator and the caller's from then on. The host stores its stream
// handle in `stream`, calls open once, then read, seek and get_info in any order, and
// destroy once (also after a failed open). Entries take the object first; the words
// without an entry are values for the host, which decoders never read after creation.

typedef struct DecoderObject DecoderObject;

struct DecoderObject {
    // [any] 0: static text the plug-in owns; null in a decoder without one, never called.
    const char*(ZPLUGIN_CALL* author)(void);
    // [object] 1: reads and checks the header, leaves the stream at the first sample;
    // 1 on success, 0 on failure (then only destroy may follow).
    int32_t(ZPLUGIN_CALL* open)(DecoderObject* object);
    void(ZPLUGIN_CALL* reserved_fn)(void); // 2: always null
    // [object] 3: moves to `ms` from the start; always answers 1.
    int32_t(ZPLUGIN_CALL* seek)(DecoderObject* object, uint32_t ms);
    // [object] 4: up to `count` interleaved samples into `out` (the caller's, `count`
    // floats); answers the samples written, 0 at the end. May be null until open.
    int32_t(ZPLUGIN_CALL* read)(DecoderObject* object, float* out, int32_t count);
    // [object] 5: frees the state, whatever hangs on it, and the record.
    void(ZPLUGIN_CALL* destroy)(DecoderObject* object);
    // [object] 6: the answer to an INFO_* key, else 0; before open, creation values.
    int32_t(ZPLUGIN_CALL* get_info)(DecoderObject* object, int32_t key);
    int32_t format_id; // 7: the FORMAT_* made, 0 for several
    int32_t reserved_a; // 8
    int32_t reserved_b; // 9
    int32_t decoder_code; // 10
    void* stream; // 11: the host's handle, stored before open; the host's to free after destroy
    int32_t reserved_c; // 12
    int32_t reserved_d; // 13
    float scale; // 14: 1.0
    void* state; // 15: the decoder's own, freed by destroy
};

// The head of every decoder's private state.
typedef struct PcmFormat {
    int32_t bits;
    int32_t channels;
    int32_t rate;
    int32_t duration_ms;
} PcmFormat;

// Effect objects
//
// Made by an effect creator and the caller's from then on: process once a block, in
// stream order, set_param and get_param at any time between, destroy once. Entries
// take the object first; a null entry is an operation the effect does not offer.

// The unit of work of process; the host's, with its sample arrays, which the effect
// keeps no pointer into after the call.
typedef struct StereoBlock {
    float* left; // `frames` writable samples
    float* right; // `frames` writable samples
    uint32_t frames;
} StereoBlock;

typedef struct EffectObject EffectObject;

struct EffectObject {
    int32_t tag_a; // 0: 3
    int32_t tag_b; // 1: -1
    int32_t tag_c; // 2: 1
    int32_t mode; // 3: channel utility: its effect id
    int32_t spare_a; // 4
    // 5: non-zero: filters are re-derived and their history cleared at the next process,
    // which sets it back to 0. [object] Written by set_param or the host between calls.
    int32_t params_changed;
    int32_t spare_b; // 6
    int32_t spare_c; // 7
    int32_t spare_d; // 8
    // [object] 9: runs the effect over one block in place; allocates nothing, calls no host
    // function.
    void(ZPLUGIN_CALL* process)(EffectObject* object, StereoBlock* block);
    // [object] 10: frees the private state, then the object.
    void(ZPLUGIN_CALL* destroy)(EffectObject* object);
    void(ZPLUGIN_CALL* spare_fn_a)(EffectObject* object); // [object] 11: does nothing, or null
    void(ZPLUGIN_CALL* spare_fn_b)(EffectObject* object); // [object] 12: does nothing, or null
    // [object] 13: stores a parameter for the next process; other indices change nothing.
    void(ZPLUGIN_CALL* set_param)(EffectObject* object, int32_t index, int32_t value);
    // [object] 14: writes a parameter to `*out` (the caller's); other indices leave it.
    void(ZPLUGIN_CALL* get_param)(EffectObject* object, int32_t index, int32_t* out);
    void* state; // 15: the effect's own, freed by destroy; may be null
};

// Entry

// A static record inside the plug-in, living as long as the library; the host reads it
// and never writes or frees it.
typedef struct PluginEntry {
    int32_t kind; // PLUGIN_KIND_*
    int32_t host_value; // zinstance's argument, kept and never used
    void* creator; // a zdecreator or zeffectcreator; the plug-in's own until release
} PluginEntry;

// The one export of every plug-in. [load] Called once after loading, before any other
// call into the plug-in; a decoder fetches the three stream callbacks here.
typedef PluginEntry*(ZPLUGIN_CALL* zinstance_fn)(int32_t host_value);

// Creators

// A creator is nothing but its table of operations: its first word points to a table of
// functions, laid out as a C++ virtual table (the Itanium ABI) and numbered here slot by
// slot. Every operation takes the creator first, then its own arguments. Objects made
// are the caller's: each is freed through its own destroy, never through the creator.
enum {
    CREATOR_SLOT_DESTRUCTOR = 0, // complete destructor; a host never calls it
    CREATOR_SLOT_DELETING_DESTRUCTOR = 1, // a host never calls it: release does
    CREATOR_SLOT_SUPPORTS = 2, // both creators
    DECREATOR_SLOT_CREATE_BY_EXTENSION = 3,
    DECREATOR_SLOT_CREATE_BY_ID = 4,
    DECREATOR_SLOT_CREATE_BY_SIGNATURE = 5,
    DECREATOR_SLOT_RELEASE = 6,
    EFFECTCREATOR_SLOT_CREATE_BY_ID = 3,
    EFFECTCREATOR_SLOT_RELEASE = 4,
};

// The operations as a C host calls them from their slots.
typedef int32_t(ZPLUGIN_CALL* creator_supports_fn)(void* creator, int32_t id);
typedef void(ZPLUGIN_CALL* creator_release_fn)(void* creator);
typedef DecoderObject*(ZPLUGIN_CALL* decreator_create_by_text_fn)(void* creator, const char* text);
typedef DecoderObject*(ZPLUGIN_CALL* decreator_create_by_id_fn)(
    void* creator, int32_t id, int32_t extra);
typedef EffectObject*(ZPLUGIN_CALL* effectcreator_create_by_id_fn)(void* creator, int32_t id);

#ifdef __cplusplus
} // extern "C"

// The two destructor slots of a creator class. MSVC would make one slot of a virtual
// destructor, so under it two placeholders, never called, keep the table's numbering.
#ifdef _MSC_VER
#define ZPLUGIN_CREATOR_DESTRUCTOR(Class)                                                          \
    virtual void ZPLUGIN_CALL complete_destructor_slot() = 0;                                      \
    virtual void ZPLUGIN_CALL deleting_destructor_slot() = 0;
#else
#define ZPLUGIN_CREATOR_DESTRUCTOR(Class) virtual ZPLUGIN_CALL ~Class() = default;
#endif

// Decoder creator base, in the slot order above. A derived class declares its destructor
// ZPLUGIN_CALL as well: an implicit one would be thiscall on 32-bit Windows, which the
// compiler refuses as an override.
class zdecreator {
public:
    ZPLUGIN_CREATOR_DESTRUCTOR(zdecreator)
    // [any] 1 when this plug-in decodes format `id`, else 0.
    virtual int32_t ZPLUGIN_CALL supports(int32_t id) = 0;
    // [any] A new object (the caller's) when `extension`, without its dot, begins with one
    // of the plug-in's extensions (compared over the extension's length); else null.
    virtual DecoderObject* ZPLUGIN_CALL create_by_extension(const char* extension) = 0;
    // [any] A new object (the caller's) for a supported format id, else null; `extra` is
    // not interpreted.
    virtual DecoderObject* ZPLUGIN_CALL create_by_id(int32_t id, int32_t extra) = 0;
    // [any] A new object (the caller's) when the stream's first 4 bytes are the
    // signature, else null.
    virtual DecoderObject* ZPLUGIN_CALL create_by_signature(const char* first_bytes) = 0;
    // [load, before unloading] Deletes the creator, not the objects it made; a null
    // creator is left alone.
    virtual void ZPLUGIN_CALL release() = 0;
};

// Effect creator base, in the slot order above.
class zeffectcreator {
public:
    ZPLUGIN_CREATOR_DESTRUCTOR(zeffectcreator)
    // [any] 1 when this plug-in provides effect `id`, else 0.
    virtual int32_t ZPLUGIN_CALL supports(int32_t id) = 0;
    // [any] A new object (the caller's), or null with nothing allocated.
    virtual EffectObject* ZPLUGIN_CALL create_by_id(int32_t id) = 0;
    // [load, before unloading] As for decoder creators.
    virtual void ZPLUGIN_CALL release() = 0;
};

namespace zplugin {

// Names a host's settings may give a parameter index in place of its number; a name
// stands for its index whichever effect it is set on.
struct ParamName {
    const char* name;
    int32_t index;
};
constexpr ParamName param_names[] = { { "level", PARAM_CROSSFEED_LEVEL } };

// The values a parameter is meant to take, low to high, and what the effect plays for a
// value outside them. The crossfeed stores a level above 6 as 6 and plays any level
// outside 1 to 5 as 6.
struct ParamRange {
    int32_t effect;
    int32_t index;
    int32_t low, high;
    int32_t played_below, played_above;
};
constexpr ParamRange param_ranges[] = {
    { EFFECT_CROSSFEED, PARAM_CROSSFEED_LEVEL, 1, 6, 6, 6 },
};

} // namespace zplugin
#endif

// Layout, pinned for 32 and 64 bits

// Hosts in C99 (before _Static_assert) get a type that cannot exist when a layout is off.
#ifdef __cplusplus
#define ZPLUGIN_ASSERT static_assert
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZPLUGIN_ASSERT _Static_assert
#else
#define ZPLUGIN_ASSERT_NAME(line) zplugin_layout_check_##line
#define ZPLUGIN_ASSERT_AT(line, condition)                                                         \
    typedef char ZPLUGIN_ASSERT_NAME(line)[(condition) ? 1 : -1]
#define ZPLUGIN_ASSERT_LINE(line, condition) ZPLUGIN_ASSERT_AT(line, condition)
#define ZPLUGIN_ASSERT(condition, message) ZPLUGIN_ASSERT_LINE(__LINE__, condition)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define ZPLUGIN_WORD(field, word) (offsetof(DecoderObject, field) == (word)*4)
ZPLUGIN_ASSERT(sizeof(DecoderObject) == 64, "DecoderObject is 16 words");
ZPLUGIN_ASSERT(ZPLUGIN_WORD(author, 0) && ZPLUGIN_WORD(open, 1) && ZPLUGIN_WORD(reserved_fn, 2)
        && ZPLUGIN_WORD(seek, 3) && ZPLUGIN_WORD(read, 4) && ZPLUGIN_WORD(destroy, 5)
        && ZPLUGIN_WORD(get_info, 6) && ZPLUGIN_WORD(format_id, 7) && ZPLUGIN_WORD(reserved_a, 8)
        && ZPLUGIN_WORD(reserved_b, 9) && ZPLUGIN_WORD(decoder_code, 10) && ZPLUGIN_WORD(stream, 11)
        && ZPLUGIN_WORD(reserved_c, 12) && ZPLUGIN_WORD(reserved_d, 13) && ZPLUGIN_WORD(scale, 14)
        && ZPLUGIN_WORD(state, 15),
    "DecoderObject field words");
#undef ZPLUGIN_WORD
#define ZPLUGIN_WORD(field, word) (offsetof(EffectObject, field) == (word)*4)
ZPLUGIN_ASSERT(sizeof(EffectObject) == 64, "EffectObject is 16 words");
ZPLUGIN_ASSERT(ZPLUGIN_WORD(tag_a, 0) && ZPLUGIN_WORD(tag_b, 1) && ZPLUGIN_WORD(tag_c, 2)
        && ZPLUGIN_WORD(mode, 3) && ZPLUGIN_WORD(spare_a, 4) && ZPLUGIN_WORD(params_changed, 5)
        && ZPLUGIN_WORD(spare_b, 6) && ZPLUGIN_WORD(spare_c, 7) && ZPLUGIN_WORD(spare_d, 8)
        && ZPLUGIN_WORD(process, 9) && ZPLUGIN_WORD(destroy, 10) && ZPLUGIN_WORD(spare_fn_a, 11)
        && ZPLUGIN_WORD(spare_fn_b, 12) && ZPLUGIN_WORD(set_param, 13)
        && ZPLUGIN_WORD(get_param, 14) && ZPLUGIN_WORD(state, 15),
    "EffectObject field words");
#undef ZPLUGIN_WORD
ZPLUGIN_ASSERT(sizeof(PluginEntry) == 12 && offsetof(PluginEntry, creator) == 8, "PluginEntry");
ZPLUGIN_ASSERT(sizeof(StereoBlock) == 12 && offsetof(StereoBlock, frames) == 8, "StereoBlock");
ZPLUGIN_ASSERT(sizeof(PcmFormat) == 16, "PcmFormat");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// LP64: the same order with natural types and alignment.
ZPLUGIN_ASSERT(sizeof(DecoderObject) == 104 && offsetof(DecoderObject, format_id) == 56
        && offsetof(DecoderObject, decoder_code) == 68 && offsetof(DecoderObject, stream) == 72
        && offsetof(DecoderObject, scale) == 88 && offsetof(DecoderObject, state) == 96,
    "DecoderObject LP64 layout");
ZPLUGIN_ASSERT(sizeof(EffectObject) == 96 && offsetof(EffectObject, spare_d) == 32
        && offsetof(EffectObject, process) == 40 && offsetof(EffectObject, get_param) == 80
        && offsetof(EffectObject, state) == 88,
    "EffectObject LP64 layout");
ZPLUGIN_ASSERT(sizeof(PluginEntry) == 16 && offsetof(PluginEntry, creator) == 8, "PluginEntry");
ZPLUGIN_ASSERT(sizeof(StereoBlock) == 24 && offsetof(StereoBlock, frames) == 16, "StereoBlock");
ZPLUGIN_ASSERT(sizeof(PcmFormat) == 16, "PcmFormat");
#endif
