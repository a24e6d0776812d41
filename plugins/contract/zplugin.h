// The plug-in binary interface: everything a host and a plug-in agree on.
// Plain C types only; in a 32-bit build every record is a run of 32-bit words.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Kinds, formats, information keys, sample codes, effect ids ----------------------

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

enum {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

// ---- Host callbacks -----------------------------------------------------------------

// [any thread the host drives a decoder on] Reads up to `count` items of `size` bytes;
// answers the number of whole items read, 0 at the end.
typedef int32_t (*zerl_stream_read_fn)(void* handle, void* buffer, int32_t size, int32_t count);
// Moves the stream; origin is a STREAM_SEEK_*. The result is never examined.
typedef int32_t (*zerl_stream_seek_fn)(void* handle, int32_t offset, int32_t origin);
// Current offset in bytes from the start of the stream.
typedef int32_t (*zerl_stream_tell_fn)(void* handle);

// Provided by the host, looked up by decoders in zinstance: "stream_tell", "stream_seek",
// "stream_read", in that order. Effects never import it.
void* zerl_address_get(const char* name);

// ---- Decoder objects ----------------------------------------------------------------

typedef struct DecoderObject DecoderObject;

struct DecoderObject {
    const char* (*author)(void); // 0: static text, or null
    int32_t (*open)(DecoderObject* object); // 1: 1 on success, 0 on failure
    void (*reserved_fn)(void); // 2: always null
    int32_t (*seek)(DecoderObject* object, uint32_t ms); // 3: always answers 1
    int32_t (*read)(DecoderObject* object, float* out, int32_t count); // 4: samples written
    void (*destroy)(DecoderObject* object); // 5: frees state and record
    int32_t (*get_info)(DecoderObject* object, int32_t key); // 6: an INFO_* answer, else 0
    int32_t format_id; // 7
    int32_t reserved_a; // 8
    int32_t reserved_b; // 9
    int32_t decoder_code; // 10
    void* stream; // 11: the host's handle
    int32_t reserved_c; // 12
    int32_t reserved_d; // 13
    float scale; // 14
    void* state; // 15: the decoder's own
};

// The head of every decoder's private state.
typedef struct PcmFormat {
    int32_t bits;
    int32_t channels;
    int32_t rate;
    int32_t duration_ms;
} PcmFormat;

// ---- Effect objects -----------------------------------------------------------------

typedef struct StereoBlock {
    float* left;
    float* right;
    uint32_t frames;
} StereoBlock;

typedef struct EffectObject EffectObject;

struct EffectObject {
    int32_t tag_a; // 0: 3
    int32_t tag_b; // 1: -1
    int32_t tag_c; // 2: 1
    int32_t mode; // 3: channel utility: its effect id
    int32_t spare_a; // 4
    int32_t params_changed; // 5: non-zero: re-derive filters at the next process
    int32_t spare_b; // 6
    int32_t spare_c; // 7
    int32_t spare_d; // 8
    // [host audio thread] Runs the effect over one block in place; allocates nothing.
    void (*process)(EffectObject* object, StereoBlock* block); // 9
    // Frees the private state, then the object.
    void (*destroy)(EffectObject* object); // 10
    void (*spare_fn_a)(EffectObject* object); // 11
    void (*spare_fn_b)(EffectObject* object); // 12
    void (*set_param)(EffectObject* object, int32_t index, int32_t value); // 13
    void (*get_param)(EffectObject* object, int32_t index, int32_t* out); // 14
    void* state; // 15
};

// ---- Entry ----------------------------------------------------------------------------

typedef struct PluginEntry {
    int32_t kind; // PLUGIN_KIND_*
    int32_t host_value; // zinstance's argument, kept and never used
    void* creator; // a zdecreator or zeffectcreator
} PluginEntry;

// The one export of every plug-in. [host thread] Called once after loading; the record
// it returns is static and lives as long as the library.
typedef PluginEntry* (*zinstance_fn)(int32_t host_value);

#ifdef __cplusplus
} // extern "C"
#endif

// ---- Layout -------------------------------------------------------------------------

#ifdef __cplusplus
#define ZPLUGIN_ASSERT static_assert
#else
#define ZPLUGIN_ASSERT _Static_assert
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
