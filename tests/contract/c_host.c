/* A host written in plain C that knows nothing but the binary interface: it loads one
 * plug-in, calls zinstance, walks the creator's table of operations by slot, and drives
 * the objects through their records. c_host PLUGIN.so; exit 0 when every check holds. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zplugin.h"

static int failures = 0;
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                     \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* ---- the host side of streams: one stream in memory ---- */
typedef struct {
    const unsigned char* bytes;
    long size, position;
} Stream;

static int32_t host_read(void* handle, void* buffer, int32_t size, int32_t count)
{
    Stream* s = handle;
    if (size <= 0 || count <= 0 || s->position >= s->size)
        return 0;
    long items = (s->size - s->position) / size;
    if (items > count)
        items = count;
    memcpy(buffer, s->bytes + s->position, (size_t)(items * size));
    s->position += items * size;
    return (int32_t)items;
}

static int32_t host_seek(void* handle, int32_t offset, int32_t origin)
{
    Stream* s = handle;
    long base = origin == STREAM_SEEK_CUR ? s->position : origin == STREAM_SEEK_END ? s->size : 0;
    if (base + offset < 0)
        return -1;
    s->position = base + offset;
    return 0;
}

static int32_t host_tell(void* handle)
{
    return (int32_t)((Stream*)handle)->position;
}

static int asked = 0;
__attribute__((visibility("default"))) void* zerl_address_get(const char* name)
{
    ++asked;
    if (strcmp(name, "stream_read") == 0)
        return (void*)host_read;
    if (strcmp(name, "stream_seek") == 0)
        return (void*)host_seek;
    if (strcmp(name, "stream_tell") == 0)
        return (void*)host_tell;
    return NULL;
}

/* ---- the creator's table, numbered by the CREATOR_SLOT_* enum ---- */
typedef void* (*Slot)(void);
static Slot slot(void* creator, int number)
{
    return (*(Slot**)creator)[number];
}

/* ---- files of 16-bit stereo samples in the three stored-PCM containers ---- */
static const int16_t samples[8] = { 0, 1000, -1000, 32767, -32768, 12345, -1, 1 };

static void put16le(unsigned char* p, unsigned v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
static void put32le(unsigned char* p, unsigned v)
{
    put16le(p, v & 0xFFFF);
    put16le(p + 2, v >> 16);
}
static void put16be(unsigned char* p, unsigned v)
{
    p[0] = (v >> 8) & 0xFF;
    p[1] = v & 0xFF;
}
static void put32be(unsigned char* p, unsigned v)
{
    put16be(p, v >> 16);
    put16be(p + 2, v & 0xFFFF);
}

static long make_wav(unsigned char* f)
{
    memcpy(f, "RIFF", 4);
    put32le(f + 4, 36 + 16);
    memcpy(f + 8, "WAVEfmt ", 8);
    put32le(f + 16, 16);
    put16le(f + 20, 1);
    put16le(f + 22, 2);
    put32le(f + 24, 44100);
    put32le(f + 28, 44100 * 4);
    put16le(f + 32, 4);
    put16le(f + 34, 16);
    memcpy(f + 36, "data", 4);
    put32le(f + 40, 16);
    for (int i = 0; i < 8; ++i)
        put16le(f + 44 + 2 * i, (uint16_t)samples[i]);
    return 44 + 16;
}

static long make_au(unsigned char* f)
{
    memcpy(f, ".snd", 4);
    put32be(f + 4, 24);
    put32be(f + 8, 16);
    put32be(f + 12, 3);
    put32be(f + 16, 44100);
    put32be(f + 20, 2);
    for (int i = 0; i < 8; ++i)
        put16be(f + 24 + 2 * i, (uint16_t)samples[i]);
    return 24 + 16;
}

static long make_aiff(unsigned char* f)
{
    /* 44100 as an 80-bit extended float: exponent 16398, mantissa 0xAC44 << 48. */
    static const unsigned char rate[10] = { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
    memcpy(f, "FORM", 4);
    put32be(f + 4, 4 + 26 + 16 + 16);
    memcpy(f + 8, "AIFF", 4);
    memcpy(f + 12, "COMM", 4);
    put32be(f + 16, 18);
    put16be(f + 20, 2);
    put32be(f + 22, 4);
    put16be(f + 26, 16);
    memcpy(f + 28, rate, 10);
    memcpy(f + 38, "SSND", 4);
    put32be(f + 42, 8 + 16);
    put32be(f + 46, 0);
    put32be(f + 50, 0);
    for (int i = 0; i < 8; ++i)
        put16be(f + 54 + 2 * i, (uint16_t)samples[i]);
    return 54 + 16;
}

static void check_decoder(void* creator, const char* extension, long (*make)(unsigned char*))
{
    unsigned char file[128];
    Stream stream = { file, make(file), 37 };
    decreator_create_by_text_fn by_signature
        = (void*)slot(creator, DECREATOR_SLOT_CREATE_BY_SIGNATURE);
    DecoderObject* object = by_signature(creator, (const char*)file);
    CHECK(object != NULL);
    if (!object)
        return;
    decreator_create_by_text_fn by_extension
        = (void*)slot(creator, DECREATOR_SLOT_CREATE_BY_EXTENSION);
    DecoderObject* other = by_extension(creator, extension);
    CHECK(other != NULL);
    if (other)
        other->destroy(other);
    CHECK(object->stream == NULL && object->scale == 1.0f && object->reserved_fn == NULL);
    object->stream = &stream;
    CHECK(object->open(object) == 1);
    CHECK(object->get_info(object, INFO_CHANNELS) == 2);
    CHECK(object->get_info(object, INFO_SAMPLE_RATE) == 44100);
    CHECK(object->get_info(object, INFO_BIT_RATE) == 44100 * 2 * 16);
    float out[16];
    int32_t got = 0, n;
    while ((n = object->read(object, out + got, 16 - got)) > 0)
        got += n;
    CHECK(got == 8);
    const float factor = 1.0f / 32767.0f;
    for (int i = 0; i < got; ++i) {
        /* Stored, so that x87 builds compare the float product, not a wider one. */
        volatile float expected = (float)samples[i] * factor;
        CHECK(out[i] == expected);
    }
    CHECK(object->seek(object, 0) == 1);
    volatile float second = 1000 * factor;
    CHECK(object->read(object, out, 2) == 2 && out[1] == second);
    object->destroy(object);
}

static void check_effect(void* creator, int32_t id)
{
    effectcreator_create_by_id_fn create = (void*)slot(creator, EFFECTCREATOR_SLOT_CREATE_BY_ID);
    CHECK(create(creator, 23) == NULL);
    EffectObject* object = create(creator, id);
    CHECK(object != NULL);
    if (!object)
        return;
    CHECK(object->tag_a == 3 && object->tag_b == -1 && object->tag_c == 1);
    float left[3] = { 0.25f, 0.0f, 0.0f }, right[3] = { 0.75f, 0.0f, 0.0f };
    StereoBlock block = { left, right, 3 };
    object->process(object, &block);
    if (id == EFFECT_SWAP_CHANNELS)
        CHECK(left[0] == 0.75f && right[0] == 0.25f);
    if (id == EFFECT_MONO_MIX)
        CHECK(left[0] == 0.5f && right[0] == 0.5f);
    if (id == EFFECT_CROSSFEED) {
        int32_t level = 0;
        object->set_param(object, PARAM_CROSSFEED_LEVEL, 9);
        object->get_param(object, PARAM_CROSSFEED_LEVEL, &level);
        CHECK(level == 6 && object->params_changed == 1);
    }
    object->destroy(object);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: c_host PLUGIN.so\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    zinstance_fn instance = (zinstance_fn)dlsym(library, "zinstance");
    CHECK(instance != NULL);
    if (!instance)
        return 1;
    PluginEntry* entry = instance(4711);
    CHECK(entry->host_value == 4711);
    void* creator = entry->creator;
    creator_supports_fn supports = (void*)slot(creator, CREATOR_SLOT_SUPPORTS);
    const char* name = strrchr(argv[1], '/') ? strrchr(argv[1], '/') + 1 : argv[1];
    if (entry->kind == PLUGIN_KIND_DECODER) {
        CHECK(asked == 3);
        if (strcmp(name, "zwav.so") == 0)
            check_decoder(creator, "wav", make_wav);
        else if (strcmp(name, "zau.so") == 0)
            check_decoder(creator, "au", make_au);
        else if (strcmp(name, "zaiff.so") == 0)
            check_decoder(creator, "aif", make_aiff);
        else
            CHECK(supports(creator, 14) == 1 && supports(creator, 18) == 0);
    } else {
        CHECK(entry->kind == PLUGIN_KIND_EFFECT && asked == 0);
        for (int32_t id = 0; id <= 22; ++id)
            if (supports(creator, id))
                check_effect(creator, id);
    }
    creator_release_fn release = (void*)slot(creator,
        entry->kind == PLUGIN_KIND_DECODER ? DECREATOR_SLOT_RELEASE : EFFECTCREATOR_SLOT_RELEASE);
    release(NULL);
    release(creator);
    dlclose(library);
    printf("%s: %s\n", name, failures ? "FAILED" : "every check held");
    return failures ? 1 : 0;
}
