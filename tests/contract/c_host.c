/* A host written in plain C that knows nothing but the binary interface: it loads one
 * plug-in (dlopen, or LoadLibraryA on Windows), calls zinstance, walks the creator's
 * table of operations by slot, and drives the objects through their records.
 *
 *   c_host PLUGIN [SOUND_FILE...]
 *
 * Checks the creator's tables against what the plug-in must answer, decodes small
 * fixtures and every given file that one of its extensions names, and runs the effects
 * over fixed signals. Everything it observes goes to standard output as a report in
 * which floats appear as their bits, so that two builds of the plug-ins on different
 * platforms can be compared to the bit. Exit 0 when every check held. */
#include <float.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "memory_zerl.h"

/* Checks one plug-in through its C interface and counts what fails, going on after a failure
   wherever it can, so that one run shows as much as possible. main loads the library, finds its
   row in expected_plugins by file name, and takes the decoder or the effect branch. Both branches
   reach the creator through slot and own the objects they create, so each object is destroyed by
   the code that asked for it. A decoder needs its stream set before open, and open before read; an
   effect changes its blocks in place. The report follows the order of the calls, so reordering
   checks changes it. */
static int failures = 0;
/* The condition is evaluated exactly once, and some uses rely on its side effects: check_fixture
   reads and seeks inside a CHECK. Turning this into a no-op would therefore change what the later
   checks see. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                     \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* ---- the report ---- */
static void say(const char* format, ...)
{
    /* Only the report goes through here. Failures and diagnostics go to stderr, so they cannot
       disturb a comparison of two reports. */
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

/* Copies the representation instead of casting the pointer, which would break the aliasing rules.
   1.0f gives 3f800000, and -0.0f gives 80000000, which tells it apart from 0.0f although the two
   compare equal. */
static uint32_t bits_of(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* FNV-1a over the bytes of the samples. */
static uint32_t hash_of(const float* samples, size_t count)
{
    /* Bytes are taken in memory order, so equal floats hash alike only on machines of the same
       byte order. With no samples the result is this starting value, 811c9dc5. The product wraps
       modulo 2^32, as FNV-1a needs. */
    uint32_t hash = 2166136261u;
    const unsigned char* bytes = (const unsigned char*)samples;
    for (size_t i = 0; i < count * sizeof(float); ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

static void say_samples(const char* what, const float* samples, size_t count)
{
    say("  %s: %lu samples, hash %08lx, first", what, (unsigned long)count,
        (unsigned long)hash_of(samples, count));
    for (size_t i = 0; i < count && i < 4; ++i)
        say(" %08lx", (unsigned long)bits_of(samples[i]));
    /* The last sample is added only when the first four did not already show it. The test also
       keeps count - 1 from wrapping when count is 0. */
    if (count > 4)
        say(", last %08lx", (unsigned long)bits_of(samples[count - 1]));
    say("\n");
}

/* ---- the creator's table, numbered by the CREATOR_SLOT_* enum ---- */
typedef void (*Slot)(void);
/* A creator's first word points to its table of functions, so the first dereference gives the
   table and the index picks the entry. The result has a placeholder type: every caller must cast
   it to the slot's own function type before calling, and pass the creator as the first argument. */
static Slot slot(void* creator, int number)
{
    return (*(Slot**)creator)[number];
}

/* Ids a host might ask for: around every id in use, and the extremes. */
static const int32_t probe_ids[]
    = { INT32_MIN, -1, 0, 1, 2, 3, 4, 8, 9, 10, 13, 14, 15, 16, 17, 18, 21, 22, 23, INT32_MAX };
/* Works on true arrays only; on a pointer parameter it would divide the pointer's size instead. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* What each plug-in must answer. */
typedef struct {
    /* Compared with the plug-in's file name up to its first dot, in full, so a renamed library
       finds no row. */
    const char* name;
    int32_t kind;
    /* Only the first id_count entries count. The rest are zero, and 0 is itself a probed id, so a
       loop over all four would wrongly accept it. */
    int32_t ids[4];
    int id_count;
    /* Ends at the first null entry or after four. z200 fills all four and has no null at the end,
       so a loop needs both limits. */
    const char* extensions[4];
    /* Exactly four bytes are compared, with memcmp, so zeros inside it count, as in zm4a's row. It
       is null for effects, whose branch never reads it. */
    const char* signature;
    /* Null means that the object's author function must itself be absent, not that the author goes
       unchecked. */
    const char* author;
    /* What a fresh decoder's record must hold. It is one pair for the whole plug-in: z200 shows 0
       and 0 whichever of its four ids was asked for. */
    int32_t format_id, decoder_code;
} Expected;

/* A new plug-in needs a row here before main will test it, and its ids should be among probe_ids,
   or the refusals and acceptances around them go untried. */
static const Expected expected_plugins[] = {
    { "zwav", PLUGIN_KIND_DECODER, { 1 }, 1, { "wav" }, "RIFF", "plugsmith", 1, 101 },
    { "zau", PLUGIN_KIND_DECODER, { 2 }, 1, { "au", "snd" }, ".snd", "plugsmith", 2, 101 },
    { "zaiff", PLUGIN_KIND_DECODER, { 3 }, 1, { "aif", "aiff" }, "FORM", NULL, 3, 1010 },
    { "z200", PLUGIN_KIND_DECODER, { 14, 15, 16, 17 }, 4, { "mod", "s3m", "xm", "it" }, "Exte",
        "plugsmith", 0, 0 },
    { "zflac", PLUGIN_KIND_DECODER, { FORMAT_FLAC }, 1, { "flac" }, "fLaC", "plugsmith",
        FORMAT_FLAC, 0 },
    { "zvorbis", PLUGIN_KIND_DECODER, { FORMAT_VORBIS }, 1, { "ogg", "oga" }, "OggS", "plugsmith",
        FORMAT_VORBIS, 0 },
    { "zopus", PLUGIN_KIND_DECODER, { FORMAT_OPUS }, 1, { "opus" }, "OggS", "plugsmith",
        FORMAT_OPUS, 0 },
    /* An MP4 file starts with the size of its ftyp box, which no probe here is. */
    { "zm4a", PLUGIN_KIND_DECODER, { FORMAT_M4A }, 1, { "m4a", "m4b", "mp4" }, "\0\0\0\x20",
        "plugsmith", FORMAT_M4A, 0 },
    { "zbassboost", PLUGIN_KIND_EFFECT, { 9 }, 1, { 0 }, NULL, NULL, 0, 0 },
    { "zcrossfeed", PLUGIN_KIND_EFFECT, { 22 }, 1, { 0 }, NULL, NULL, 0, 0 },
    { "z168", PLUGIN_KIND_EFFECT, { 1, 2, 3 }, 3, { 0 }, NULL, NULL, 0, 0 },
};

/* Answers exactly 1 or 0. check_ids compares the plug-in's answer with this number, so a plug-in
   that says yes with another nonzero value fails. */
static int takes_id(const Expected* e, int32_t id)
{
    for (int i = 0; i < e->id_count; ++i)
        if (e->ids[i] == id)
            return 1;
    return 0;
}

/* Only the extension's own length is compared, so "aux" is taken for "au". */
static int takes_extension(const Expected* e, const char* text)
{
    /* The match is a case-sensitive prefix test: "aifc" is taken through "aif" and "itx" through
       "it", while "WAV", ".au" and the too short "wa" are refused. */
    for (int i = 0; i < 4 && e->extensions[i]; ++i)
        if (strncmp(text, e->extensions[i], strlen(e->extensions[i])) == 0)
            return 1;
    return 0;
}

static void check_ids(void* creator, const Expected* e)
{
    creator_supports_fn supports = (creator_supports_fn)slot(creator, CREATOR_SLOT_SUPPORTS);
    say("  supports:");
    for (size_t i = 0; i < COUNT(probe_ids); ++i) {
        int32_t answer = supports(creator, probe_ids[i]);
        say(" %ld=%ld", (long)probe_ids[i], (long)answer);
        CHECK(answer == takes_id(e, probe_ids[i]));
    }
    say("\n");
}

/* ---- decoders ---- */
static void check_fresh_decoder(DecoderObject* object, const Expected* e)
{
    /* The stream must be null because the host supplies it between creation and open. */
    CHECK(object->stream == NULL && object->scale == 1.0f && object->reserved_fn == NULL);
    CHECK(object->format_id == e->format_id && object->decoder_code == e->decoder_code);
    /* The fields are combined with OR, so one comparison with zero covers all four. */
    CHECK((object->reserved_a | object->reserved_b | object->reserved_c | object->reserved_d) == 0);
    CHECK(object->open && object->seek && object->destroy && object->get_info && object->state);
    /* Only an object whose format is FORMAT_AU starts without a read function. The zau checks call
       read after open, so open has to have filled it in by then. */
    CHECK((object->read == NULL) == (e->format_id == FORMAT_AU));
    if (e->author)
        CHECK(object->author && strcmp(object->author(), e->author) == 0);
    else
        CHECK(object->author == NULL);
}

/* Tries the three ways to create a decoder, each with inputs to accept and inputs to refuse, and
   compares every answer with the row's. Objects made here get no stream, so they are only
   inspected and destroyed, never opened. */
static void check_decoder_tables(void* creator, const Expected* e)
{
    /* Mixes exact names, upper case, longer words that begin with a known name, a cut-off name, a
       leading dot and the empty text, so that both the length and the case rules of
       takes_extension are exercised. */
    static const char* const texts[]
        = { "wav", "WAV", "wave", "wa", "au", "AU", "aux", "snd", "sndx", ".au", "aif", "aiff",
              "aifc", "AIF", "mod", "s3m", "xm", "xmx", "it", "itx", "mp3", "" };
    static const char* const signatures[]
        = { "RIFF", "RIFX", ".snd", ".sn", "FORM", "Exte", "riff" };
    decreator_create_by_text_fn by_extension
        = (decreator_create_by_text_fn)slot(creator, DECREATOR_SLOT_CREATE_BY_EXTENSION);
    decreator_create_by_id_fn by_id
        = (decreator_create_by_id_fn)slot(creator, DECREATOR_SLOT_CREATE_BY_ID);
    decreator_create_by_text_fn by_signature
        = (decreator_create_by_text_fn)slot(creator, DECREATOR_SLOT_CREATE_BY_SIGNATURE);

    check_ids(creator, e);
    say("  create_by_id:");
    for (size_t i = 0; i < COUNT(probe_ids); ++i) {
        DecoderObject* object = by_id(creator, probe_ids[i], 99);
        say(" %ld=%d", (long)probe_ids[i], object != NULL);
        CHECK((object != NULL) == takes_id(e, probe_ids[i]));
        if (object) {
            check_fresh_decoder(object, e);
            object->destroy(object);
        }
    }
    say("\n  create_by_extension:");
    for (size_t i = 0; i < COUNT(texts); ++i) {
        DecoderObject* object = by_extension(creator, texts[i]);
        say(" \"%s\"=%d", texts[i], object != NULL);
        CHECK((object != NULL) == takes_extension(e, texts[i]));
        if (object) {
            check_fresh_decoder(object, e);
            object->destroy(object);
        }
    }
    say("\n  create_by_signature:");
    for (size_t i = 0; i < COUNT(signatures); ++i) {
        /* Four bytes without room for a terminator, so a creator that treats the signature as a C
           string would read past it. ".sn" is padded with a zero and must not pass for ".snd". */
        char first[4] = { 0 };
        memcpy(first, signatures[i], strlen(signatures[i]));
        DecoderObject* object = by_signature(creator, first);
        say(" \"%s\"=%d", signatures[i], object != NULL);
        CHECK((object != NULL) == (memcmp(first, e->signature, 4) == 0));
        if (object) {
            check_fresh_decoder(object, e);
            object->destroy(object);
        }
    }
    say("\n");

    /* Answers from the creation values, before any stream. */
    DecoderObject* object = by_id(creator, e->ids[0], 0);
    CHECK(object != NULL);
    if (!object)
        return;
    say("  fresh get_info:");
    /* Runs with the stream still null, so get_info must answer without touching it. The answers
       are only reported here, not checked; a change shows when reports are compared. */
    for (int32_t key = -1; key <= 24; ++key)
        say(" %ld", (long)object->get_info(object, key));
    say("\n  fresh scale %08lx\n", (unsigned long)bits_of(object->scale));
    object->destroy(object);
}

/* Files of 16-bit stereo samples in the three stored-PCM containers. */
static const int16_t samples[8] = { 0, 1000, -1000, 32767, -32768, 12345, -1, 1 };

/* The four writers store one byte at a time, so the fixtures come out the same whatever the host's
   byte order, and the target needs no alignment. */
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

/* Headers of stereo 44100 Hz files before `bytes` of sample data; each answers its
 * length. `code` is the WAV format tag or the AU encoding; `bits` the stored sample size. */
static int32_t wav_head(unsigned char* f, int code, int bits, uint32_t bytes)
{
    memcpy(f, "RIFF", 4);
    /* The RIFF size leaves out the first eight bytes: 44 bytes of header less 8 is 36, plus the
       data. */
    put32le(f + 4, 36 + bytes);
    memcpy(f + 8, "WAVEfmt ", 8);
    /* Length of the format chunk's body, which runs from offset 20 to 36. */
    put32le(f + 16, 16);
    put16le(f + 20, (unsigned)code);
    put16le(f + 22, 2);
    put32le(f + 24, 44100);
    /* Bytes per second; at 16 bits this is 44100 * 2 * 16 / 8 = 176400, and the frame size below
       is 4. */
    put32le(f + 28, 44100u * 2 * (unsigned)bits / 8);
    put16le(f + 32, 2 * (unsigned)bits / 8);
    put16le(f + 34, (unsigned)bits);
    memcpy(f + 36, "data", 4);
    put32le(f + 40, bytes);
    return 44;
}

/* Takes `bits` only to fit HeadFn, since an AU header gives the sample size through its encoding
   code. */
static int32_t au_head(unsigned char* f, int code, int bits, uint32_t bytes)
{
    (void)bits;
    memcpy(f, ".snd", 4);
    /* Offset of the sample data, equal to the length returned below. The two must change together. */
    put32be(f + 4, 24);
    put32be(f + 8, bytes);
    put32be(f + 12, (unsigned)code);
    put32be(f + 16, 44100);
    put32be(f + 20, 2);
    return 24;
}

static int32_t aiff_head(unsigned char* f, int code, int bits, uint32_t bytes)
{
    /* 44100 as an 80-bit extended float: exponent 16398, mantissa 0xAC44 << 48. */
    static const unsigned char rate[10] = { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
    (void)code;
    memcpy(f, "FORM", 4);
    /* Counts what follows the first eight bytes: 4 for "AIFF", 8 + 18 for the COMM chunk, and 16
       for the SSND chunk's header with its two zero words. With the eight bytes themselves this
       makes the 54 returned. */
    put32be(f + 4, 4 + 26 + 16 + bytes);
    memcpy(f + 8, "AIFF", 4);
    memcpy(f + 12, "COMM", 4);
    put32be(f + 16, 18);
    put16be(f + 20, 2);
    /* AIFF stores frames, not bytes: 16 bytes of 16-bit stereo are 16 / 4 = 4 frames. */
    put32be(f + 22, bytes / (2 * (unsigned)bits / 8));
    put16be(f + 26, (unsigned)bits);
    /* Less the bias of 16383, the exponent is 15, so the mantissa's top 16 bits read as a whole
       number, and 0xAC44 is 44100. */
    memcpy(f + 28, rate, 10);
    memcpy(f + 38, "SSND", 4);
    /* The chunk's size includes the two zero words that stand before the samples, hence the 8. */
    put32be(f + 42, 8 + bytes);
    put32be(f + 46, 0);
    put32be(f + 50, 0);
    return 54;
}

typedef int32_t (*HeadFn)(unsigned char* f, int code, int bits, uint32_t bytes);

/* The stored-PCM container of a decoder, with its codes for linear 8, 16 and 24 bits
 * (-1: a size the decoder does not read). */
typedef struct {
    /* Matched with Expected.name by container_of. */
    const char* plugin;
    HeadFn head;
    int big_endian;
    /* Indexed by bytes per sample less one. The zeros for zaiff are placeholders, as aiff_head
       ignores the code, but they must not be negative, or check_every_value_of would skip the
       size. */
    int linear[3];
} Container;

static const Container containers[] = {
    { "zwav", wav_head, 0, { 1, 1, 1 } },
    { "zau", au_head, 1, { 2, 3, -1 } },
    { "zaiff", aiff_head, 1, { 0, 0, 0 } },
};

/* Null for the plug-ins that are not stored PCM; main then leaves out the generated fixtures. */
static const Container* container_of(const Expected* e)
{
    for (size_t i = 0; i < COUNT(containers); ++i)
        if (strcmp(containers[i].plugin, e->name) == 0)
            return &containers[i];
    return NULL;
}

/* Decodes the eight known samples and compares each float exactly, so the conversion factor and
   its rounding are part of what the plug-in must keep. */
static void check_fixture(void* creator, const Container* c)
{
    unsigned char file[128];
    int32_t size = c->head(file, c->linear[1], 16, 16);
    /* The conversion to uint16_t keeps the two's complement bits without sign extension: -1000
       becomes 0xFC18, stored as 18 FC for WAV and FC 18 for AU and AIFF. */
    for (int i = 0; i < 8; ++i)
        (c->big_endian ? put16be : put16le)(file + size + 2 * i, (uint16_t)samples[i]);
    /* The stream starts at 37, inside the file but not at its beginning, so open has to find the
       header by itself. */
    MemoryStream stream = { file, size + 16, 37 };
    DecoderObject* object = ((decreator_create_by_text_fn)slot(
        creator, DECREATOR_SLOT_CREATE_BY_SIGNATURE))(creator, (const char*)file);
    CHECK(object != NULL);
    if (!object)
        return;
    object->stream = &stream;
    CHECK(object->open(object) == 1);
    CHECK(object->get_info(object, INFO_CHANNELS) == 2);
    CHECK(object->get_info(object, INFO_SAMPLE_RATE) == 44100);
    CHECK(object->get_info(object, INFO_BIT_RATE) == 44100 * 2 * 16);
    float out[16];
    int32_t got = 0, n;
    /* Keeps asking until read answers 0, because a decoder may hand out less than asked. More is
       asked for than the file holds, so exactly 8 shows that reading stopped at the end of the
       data. */
    while ((n = object->read(object, out + got, 16 - got)) > 0)
        got += n;
    CHECK(got == 8);
    /* Nothing is clamped: 32767 comes out near 1.0, and -32768 slightly below -1.0. */
    const float factor = 1.0f / 32767.0f;
    for (int i = 0; i < got; ++i) {
        /* Stored, so that x87 builds compare the float product, not a wider one. */
        volatile float expected = (float)samples[i] * factor;
        CHECK(out[i] == expected);
    }
    /* The stream has been read to its end by now, so this shows that seek rewinds the data and
       that reading works again afterwards. */
    CHECK(object->seek(object, 0) == 1);
    volatile float second = 1000 * factor;
    CHECK(object->read(object, out, 2) == 2 && out[1] == second);
    object->destroy(object);
}

/* A file holding every stored sample value of `bits` bits once, in the container's byte
 * order, decoded in blocks; the report gets the hash of all the floats. */
static void check_every_value(
    void* creator, const Container* c, const char* what, int code, int bits)
{
    /* For 24 bits this is 16777216 values of 3 bytes, about 48 MiB of file. `bits` must stay below
       32 for the shift to be defined. */
    const uint32_t values = 1u << bits, width = (uint32_t)bits / 8;
    /* The 64 spare bytes hold the header, of which the longest, AIFF's, takes 54. */
    unsigned char* file = malloc(64 + (size_t)values * width);
    CHECK(file != NULL);
    if (!file)
        return;
    int32_t head = c->head(file, code, bits, values * width);
    /* The shift picks the byte for each place: 0x010203 is stored as 01 02 03 in a big-endian
       container and as 03 02 01 in a little-endian one. */
    for (uint32_t v = 0; v < values; ++v)
        for (uint32_t b = 0; b < width; ++b)
            file[head + v * width + b]
                = (unsigned char)(v >> (8 * (c->big_endian ? width - 1 - b : b)));
    MemoryStream stream = { file, head + (int32_t)(values * width), 0 };
    DecoderObject* object = ((decreator_create_by_text_fn)slot(
        creator, DECREATOR_SLOT_CREATE_BY_SIGNATURE))(creator, (const char*)file);
    CHECK(object != NULL);
    if (object) {
        object->stream = &stream;
        int32_t opened = object->open(object);
        CHECK(opened == 1);
        /* Static because 65536 floats are 256 KiB, much for a stack frame. The function is
           therefore not reentrant. */
        static float out[65536];
        /* The same hash as hash_of, carried across the blocks, so the result does not depend on
           how many samples each read returns. */
        uint32_t hash = 2166136261u, count = 0;
        int32_t n;
        while (opened == 1 && (n = object->read(object, out, 65536)) > 0) {
            const unsigned char* bytes = (const unsigned char*)out;
            for (size_t i = 0; i < (size_t)n * sizeof(float); ++i)
                hash = (hash ^ bytes[i]) * 16777619u;
            count += (uint32_t)n;
        }
        if (count != values)
            fprintf(stderr, "every %s value: open %ld, %lu samples\n", what, (long)opened,
                (unsigned long)count);
        /* A failed open leaves the count at 0 and so fails here as well as at the check on open. */
        CHECK(count == values);
        say("  every %s value: %lu samples, hash %08lx\n", what, (unsigned long)count,
            (unsigned long)hash);
        object->destroy(object);
    }
    free(file);
}

static void check_every_value_of(void* creator, const Container* c)
{
    static const char* const names[3] = { "8-bit", "16-bit", "24-bit" };
    for (int i = 0; i < 3; ++i)
        if (c->linear[i] >= 0)
            check_every_value(creator, c, names[i], c->linear[i], 8 * (i + 1));
    /* The companded encodings have no place in the `linear` table. Each has 8-bit codes, so all
       256 are tried. */
    if (strcmp(c->plugin, "zau") == 0) {
        check_every_value(creator, c, "u-law", 1, 8);
        check_every_value(creator, c, "A-law", 27, 8);
    }
}

/* Gives the whole file in a buffer that the caller frees, or null on any failure. `size` means
   something only when the result is not null. */
static unsigned char* read_file(const char* path, int32_t* size)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return NULL;
    unsigned char* bytes = NULL;
    if (fseek(file, 0, SEEK_END) == 0) {
        long length = ftell(file);
        /* The size is handed on as int32_t, so longer files are refused rather than cut. */
        if (length >= 0 && length < INT32_MAX && fseek(file, 0, SEEK_SET) == 0) {
            /* malloc(0) may answer null, which would look like a failure, so an empty file still
               gets one byte. */
            bytes = malloc(length > 0 ? (size_t)length : 1);
            if (bytes && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
                free(bytes);
                bytes = NULL;
            }
            *size = (int32_t)length;
        }
    }
    fclose(file);
    return bytes;
}

/* Reads to the first 0 in blocks of `block` samples into `out` (room for `room`). */
static size_t read_all(DecoderObject* object, float* out, size_t room, int32_t block)
{
    size_t got = 0;
    int32_t n;
    /* Stops early when a full block no longer fits, so `out` is never overrun as long as read
       keeps to the block size; the check below watches that. */
    while (got + (size_t)block <= room && (n = object->read(object, out + got, block)) > 0) {
        CHECK(n <= block);
        got += (size_t)n;
    }
    return got;
}

/* Opens `size` bytes of a file the way a host does, and reports all it answers. */
static void decode(
    void* creator, const Expected* e, const unsigned char* bytes, int32_t size, const char* what)
{
    /* The stream may stand anywhere when open is called. */
    MemoryStream stream = { bytes, size, size / 3 };
    /* Created by the first id rather than by content, so a foreign or truncated file still reaches
       open, which has to cope with it. */
    DecoderObject* object = ((decreator_create_by_id_fn)slot(creator, DECREATOR_SLOT_CREATE_BY_ID))(
        creator, e->ids[0], 0);
    CHECK(object != NULL);
    if (!object)
        return;
    object->stream = &stream;
    int32_t opened = object->open(object);
    /* Whether open succeeds is reported, not checked, since files cut short may or may not be
       readable. */
    say("  %s: open %ld\n", what, (long)opened);
    if (opened == 1) {
        say("  info:");
        for (int32_t key = -1; key <= 24; ++key)
            say(" %ld", (long)object->get_info(object, key));
        say("\n");
        /* Two samples a byte plus 4096, which leaves space for the fixed reads of 100 and 1000
           even when the file is tiny. A compressed file may hold more; read_all then stops at the
           last whole block. For 1000 bytes the room is 6096 samples, or 11 blocks of 509. */
        size_t room = (size_t)size * 2 + 4096;
        float* out = malloc(room * sizeof(float));
        CHECK(out != NULL);
        if (out) {
            size_t got = read_all(object, out, room, 509);
            say_samples("all in blocks of 509", out, got);
            say("  then read %ld, position %ld\n", (long)object->read(object, out, 100),
                (long)object->get_info(object, INFO_POSITION));
            uint32_t duration = (uint32_t)object->get_info(object, INFO_DURATION);
            /* The start, a third, just past the middle, and beyond the end: a duration of 3000
               gives 0, 1000, 1501 and 4000. Even the last must be answered with 1. */
            const uint32_t targets[] = { 0, duration / 3, duration / 2 + 1, duration + 1000 };
            for (size_t i = 0; i < COUNT(targets); ++i) {
                CHECK(object->seek(object, targets[i]) == 1);
                int32_t n = object->read(object, out, 1000);
                char label[64];
                snprintf(label, sizeof label, "seek %lu then read 1000", (unsigned long)targets[i]);
                /* A read that answers zero or less is reported as no samples; converted directly,
                   a negative count would become a huge length. */
                say_samples(label, out, n > 0 ? (size_t)n : 0);
                say("  position %ld\n", (long)object->get_info(object, INFO_POSITION));
            }
            free(out);
        }
    }
    object->destroy(object);
}

static void decode_file(void* creator, const Expected* e, const char* path)
{
    const char* name = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    name = back > name ? back : name;
    name = name ? name + 1 : path;
    /* Searched in the bare name, so a dot in a directory is not taken for an extension. A file
       without one is skipped and leaves no line in the report. */
    const char* dot = strrchr(name, '.');
    if (!dot)
        return;
    /* Serves only to learn whether the plug-in claims the extension. decode makes its own object,
       so this one is destroyed unused on every path. */
    DecoderObject* chosen = ((decreator_create_by_text_fn)slot(
        creator, DECREATOR_SLOT_CREATE_BY_EXTENSION))(creator, dot + 1);
    int32_t size = 0;
    unsigned char* bytes = read_file(path, &size);
    CHECK(bytes != NULL);
    if (!bytes) {
        fprintf(stderr, "cannot read %s\n", path);
        if (chosen)
            chosen->destroy(chosen);
        return;
    }
    if (chosen) {
        chosen->destroy(chosen);
        /* The name without its directories, so the report does not depend on where the files lie. */
        say("file %s\n", name);
        decode(creator, e, bytes, size, "whole");
        decode(creator, e, bytes, size / 2, "first half");
        /* Forty bytes end inside a WAV header of the usual 44, so this run tries a cut in the
           header, where the half file mostly tries one in the data. */
        decode(creator, e, bytes, size < 40 ? size : 40, "first 40 bytes");
    } else {
        /* Another decoder's file: refused without harm. */
        say("foreign file %s\n", name);
        decode(creator, e, bytes, size, "whole");
    }
    free(bytes);
}

/* ---- effects ---- */
typedef struct {
    /* Copying this struct copies the pointers, not the samples: run changes its caller's signal
       although it takes it by value. */
    float* left;
    float* right;
    size_t frames;
} Stereo;

/* Both channels start silent. Zero frames still allocate one float, so a null pointer can only
   mean lack of memory, which ends the program. The caller releases the result with stereo_free or
   passes it to run_signal. */
static Stereo stereo_new(size_t frames)
{
    Stereo s = { calloc(frames ? frames : 1, sizeof(float)),
        calloc(frames ? frames : 1, sizeof(float)), frames };
    if (!s.left || !s.right) {
        fprintf(stderr, "out of memory\n");
        exit(1);
    }
    return s;
}

static Stereo stereo_copy(Stereo from)
{
    Stereo s = stereo_new(from.frames);
    memcpy(s.left, from.left, from.frames * sizeof(float));
    memcpy(s.right, from.right, from.frames * sizeof(float));
    return s;
}

static void stereo_free(Stereo s)
{
    free(s.left);
    free(s.right);
}

static int same_stereo(Stereo a, Stereo b)
{
    /* Compares bits, not values: 0.0 and -0.0 differ, and equal NaN patterns match, which == would
       not allow. */
    return a.frames == b.frames && memcmp(a.left, b.left, a.frames * sizeof(float)) == 0
        && memcmp(a.right, b.right, a.frames * sizeof(float)) == 0;
}

/* Integer noise in [-amplitude, amplitude], exact in every float arithmetic. */
static Stereo noise(size_t frames, float amplitude, uint32_t seed)
{
    Stereo s = stereo_new(frames);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < 2 * frames; ++i) {
        x = x * 1664525u + 1013904223u;
        /* The top 24 bits of x fit a float exactly, so dividing by 2^23 and subtracting 1 gives a
           value from -1 up to just below 1. An x >> 8 of 8388608 gives 0. The volatile store drops
           any wider precision. */
        volatile float unit = (float)(x >> 8) / (float)(1u << 23) - 1.0f;
        volatile float value = amplitude * unit;
        (i % 2 ? s.right : s.left)[i / 2] = value;
    }
    return s;
}

/* Runs the whole signal through `object` in consecutive blocks whose sizes cycle through
 * `sizes` (one block when there are none). */
static void run(EffectObject* object, Stereo s, const size_t* sizes, size_t count)
{
    size_t done = 0;
    for (size_t k = 0; done < s.frames; ++k) {
        /* A size of 0 is allowed and sends an empty block without moving on, but a list of nothing
           but zeros would never end. */
        size_t size = count ? sizes[k % count] : s.frames;
        if (size > s.frames - done)
            size = s.frames - done;
        /* Points into the signal itself, so the output replaces the input. */
        StereoBlock block = { s.left + done, s.right + done, (uint32_t)size };
        object->process(object, &block);
        done += size;
    }
}

static void say_stereo(const char* what, Stereo s)
{
    char label[96];
    snprintf(label, sizeof label, "%s left", what);
    say_samples(label, s.left, s.frames);
    snprintf(label, sizeof label, "%s right", what);
    say_samples(label, s.right, s.frames);
}

/* One signal through a fresh object: whole, then split three ways, which must agree. */
static void run_signal(
    effectcreator_create_by_id_fn create, void* creator, int32_t id, const char* what, Stereo in)
{
    /* The mixed cycle includes an empty block, which must leave the filter state as it was for the
       next block. */
    static const size_t ones[] = { 1 }, odd[] = { 509 }, mixed[] = { 64, 7, 1000, 0, 3 };
    static const struct {
        const size_t* sizes;
        size_t count;
    } splits[] = { { ones, 1 }, { odd, 1 }, { mixed, 5 } };
    EffectObject* object = create(creator, id);
    /* The input is copied because run overwrites what it is given, and every split needs the same
       original. */
    Stereo whole = stereo_copy(in);
    run(object, whole, NULL, 0);
    object->destroy(object);
    say_stereo(what, whole);
    for (size_t i = 0; i < COUNT(splits); ++i) {
        /* A new object for each split, since the history left by an earlier run would change the
           first samples. */
        object = create(creator, id);
        Stereo parts = stereo_copy(in);
        run(object, parts, splits[i].sizes, splits[i].count);
        object->destroy(object);
        if (!same_stereo(whole, parts))
            fprintf(stderr, "%s split %lu differs from whole\n", what, (unsigned long)i);
        CHECK(same_stereo(whole, parts));
        stereo_free(parts);
    }
    stereo_free(whole);
    /* The input belongs to this function once passed, which lets callers build it in the argument
       list. They must not free or reuse it. */
    stereo_free(in);
}

static Stereo constant(size_t frames, float left, float right)
{
    Stereo s = stereo_new(frames);
    for (size_t i = 0; i < frames; ++i) {
        s.left[i] = left;
        s.right[i] = right;
    }
    return s;
}

static void check_effect_numbers(effectcreator_create_by_id_fn create, void* creator, int32_t id)
{
    run_signal(create, creator, id, "noise 0.95", noise(3000, 0.95f, 7));
    run_signal(create, creator, id, "noise 0.01", noise(2000, 0.01f, 3));
    /* With equal channels a steady level shows an effect's gain at zero frequency, here for three
       sizes and, with -0.5, for the sign. */
    const float levels[] = { 0.1f, 0.5f, -0.5f, 1.0f };
    for (size_t i = 0; i < COUNT(levels); ++i) {
        char what[32];
        snprintf(what, sizeof what, "constant %08lx", (unsigned long)bits_of(levels[i]));
        run_signal(create, creator, id, what, constant(2000, levels[i], levels[i]));
    }
    Stereo impulse = constant(256, 0, 0);
    /* Only the left channel carries input, so anything on the right has crossed over inside the
       effect. */
    impulse.left[0] = 1.0f;
    run_signal(create, creator, id, "left impulse", impulse);
    /* Alternating half scale: the highest frequency there is. */
    Stereo nyquist = constant(1000, 0, 0);
    for (size_t i = 0; i < nyquist.frames; ++i)
        nyquist.left[i] = nyquist.right[i] = i % 2 ? -0.5f : 0.5f;
    run_signal(create, creator, id, "alternating", nyquist);
    /* Values outside the nominal range and of every IEEE class. */
    const float odd[] = { 2.0f, -3.0f, -0.0f, 1e-40f, -1e-40f, FLT_MAX, 0.25f, -FLT_MAX };
    Stereo wild = stereo_new(COUNT(odd));
    for (size_t i = 0; i < COUNT(odd); ++i) {
        wild.left[i] = odd[i];
        /* The right channel takes the list backwards, so each frame pairs unlike values: the first
           is 2.0 with -FLT_MAX. */
        wild.right[i] = odd[COUNT(odd) - 1 - i];
    }
    run_signal(create, creator, id, "out of range", wild);
}

static void check_effect(void* creator, int32_t id, const char* name)
{
    effectcreator_create_by_id_fn create
        = (effectcreator_create_by_id_fn)slot(creator, EFFECTCREATOR_SLOT_CREATE_BY_ID);
    EffectObject* object = create(creator, id);
    CHECK(object != NULL);
    if (!object)
        return;
    /* The plug-in's name decides which parts of the record must be present, as the three effect
       plug-ins fill it differently. */
    const int crossfeed = strcmp(name, "zcrossfeed") == 0, utility = strcmp(name, "z168") == 0;
    CHECK(object->tag_a == 3 && object->tag_b == -1 && object->tag_c == 1);
    /* z168 serves three effects and carries the chosen id in mode; the others leave it 0. */
    CHECK(object->mode == (utility ? id : 0) && object->params_changed == 0);
    CHECK((object->spare_a | object->spare_b | object->spare_c | object->spare_d) == 0);
    CHECK(object->process && object->destroy);
    CHECK((object->spare_fn_a != NULL) == !crossfeed && (object->spare_fn_b != NULL) == !crossfeed);
    /* Only zcrossfeed has parameters. The two comparisons demand the functions there and their
       absence elsewhere. */
    CHECK((object->set_param != NULL) == crossfeed && (object->get_param != NULL) == crossfeed);
    /* z168's effects keep no state, so for them the pointer must be null. */
    CHECK((object->state != NULL) == !utility);
    if (object->spare_fn_a) {
        object->spare_fn_a(object);
        object->spare_fn_b(object);
    }

    /* An empty block touches no sample; the filters act on and clear params_changed. */
    float left = 0.5f, right = -0.25f;
    StereoBlock empty = { &left, &right, 0 };
    object->params_changed = 1;
    object->process(object, &empty);
    CHECK(left == 0.5f && right == -0.25f);
    say("  params_changed after an empty block: %ld\n", (long)object->params_changed);
    /* Ends the inspected object here, so the signals below run only through new ones. */
    object->destroy(object);

    say(" effect %ld\n", (long)id);
    check_effect_numbers(create, creator, id);

    if (crossfeed) {
        /* Covers each built-in level and both sides beyond. A request of 7 or more reads back as
           6; zero and negatives read back unchanged, yet sound like level 6. */
        const int32_t asked[] = { INT32_MIN, -4, 0, 1, 2, 3, 4, 5, 6, 7, 9, INT32_MAX };
        for (size_t i = 0; i < COUNT(asked); ++i) {
            object = create(creator, id);
            int32_t level = 12345;
            /* Index 2 is not a parameter, so neither call may do anything: the 12345 stays in
               place and the flag stays 0. */
            object->set_param(object, 2, asked[i]);
            object->get_param(object, 2, &level);
            CHECK(level == 12345 && object->params_changed == 0);
            object->set_param(object, PARAM_CROSSFEED_LEVEL, asked[i]);
            CHECK(object->params_changed == 1);
            object->get_param(object, PARAM_CROSSFEED_LEVEL, &level);
            Stereo signal = noise(300, 0.5f, 11);
            signal.left[0] = 1.0f;
            run(object, signal, NULL, 0);
            /* The new level takes effect inside process, which resets the filters before the first
               frame and clears the flag. */
            CHECK(object->params_changed == 0);
            char what[48];
            snprintf(what, sizeof what, "level %ld (reads %ld)", (long)asked[i], (long)level);
            say_stereo(what, signal);
            stereo_free(signal);
            object->destroy(object);
        }
    }
}

/* ---- loading ---- */
static void* load(const char* path)
{
#ifdef _WIN32
    return (void*)LoadLibraryA(path);
#else
    /* RTLD_NOW makes an unresolved symbol fail here, with a message, rather than in the middle of
       a check. */
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

static zinstance_fn find_zinstance(void* library)
{
#ifdef _WIN32
    /* The step through a plain function type avoids a warning about casting between unlike
       function types. */
    return (zinstance_fn)(void (*)(void))GetProcAddress((HMODULE)library, "zinstance");
#else
    /* Copied, not cast: ISO C has no cast from an object pointer to a function pointer. */
    void* symbol = dlsym(library, "zinstance");
    zinstance_fn function = NULL;
    if (symbol != NULL)
        memcpy(&function, &symbol, sizeof function);
    return function;
#endif
}

static void unload(void* library)
{
#ifdef _WIN32
    FreeLibrary((HMODULE)library);
#else
    dlclose(library);
#endif
}

/* Exits with 2 for wrong usage and 1 when the plug-in cannot be loaded or recognised, or a check
   failed. */
int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: c_host PLUGIN [SOUND_FILE...]\n");
        return 2;
    }
#ifdef _WIN32
    /* The report byte for byte as on Linux: no CR before each LF. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    void* library = load(argv[1]);
    if (!library) {
#ifdef _WIN32
        fprintf(stderr, "cannot load %s: error %lu\n", argv[1], (unsigned long)GetLastError());
#else
        fprintf(stderr, "%s\n", dlerror());
#endif
        return 1;
    }
    zinstance_fn instance = find_zinstance(library);
    CHECK(instance != NULL);
    if (!instance)
        return 1;
    /* The answer is thrown away; the one taken after zinstance is compared below with the names
       the plug-in should have asked for. */
    memory_zerl_asked();
    /* An arbitrary number that the entry must carry back as host_value. */
    PluginEntry* entry = instance(4711);
    const char* asked = memory_zerl_asked();

    const char* name = argv[1];
    for (const char* p = argv[1]; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    /* Stops at the first dot, so "zflac.so" and "zflac.dll" both give "zflac". The lengths must
       match too, so a longer name that only begins like a known one is not taken for it. */
    size_t length = strcspn(name, ".");
    const Expected* e = NULL;
    for (size_t i = 0; i < COUNT(expected_plugins); ++i)
        if (strlen(expected_plugins[i].name) == length
            && strncmp(name, expected_plugins[i].name, length) == 0)
            e = &expected_plugins[i];
    CHECK(e != NULL);
    if (!e)
        return 1;
    say("plug-in %s: kind %ld, host value %ld, asked for \"%s\"\n", e->name, (long)entry->kind,
        (long)entry->host_value, asked);
    CHECK(entry->kind == e->kind && entry->host_value == 4711 && entry->creator != NULL);
    void* creator = entry->creator;

    if (entry->kind == PLUGIN_KIND_DECODER) {
        /* The names must come in exactly this order. An effect, which needs no stream, must ask
           for none. */
        CHECK(strcmp(asked, "stream_tell,stream_seek,stream_read") == 0);
        check_decoder_tables(creator, e);
        const Container* c = container_of(e);
        if (c) {
            check_fixture(creator, c);
            check_every_value_of(creator, c);
        }
        for (int i = 2; i < argc; ++i)
            decode_file(creator, e, argv[i]);
    } else {
        CHECK(strcmp(asked, "") == 0);
        check_ids(creator, e);
        effectcreator_create_by_id_fn create
            = (effectcreator_create_by_id_fn)slot(creator, EFFECTCREATOR_SLOT_CREATE_BY_ID);
        for (size_t i = 0; i < COUNT(probe_ids); ++i) {
            EffectObject* object = create(creator, probe_ids[i]);
            CHECK((object != NULL) == takes_id(e, probe_ids[i]));
            if (object)
                object->destroy(object);
        }
        for (int i = 0; i < e->id_count; ++i)
            check_effect(creator, e->ids[i], e->name);
    }
    /* The release entry is looked up by kind, because the two kinds of creator number their slots
       separately. */
    creator_release_fn release = (creator_release_fn)slot(creator,
        entry->kind == PLUGIN_KIND_DECODER ? DECREATOR_SLOT_RELEASE : EFFECTCREATOR_SLOT_RELEASE);
    /* Releasing null must be harmless. Both calls come before unload, since the function's code
       lives in the library. */
    release(NULL);
    release(creator);
    unload(library);
    fprintf(stderr, "%s: %s\n", e->name, failures ? "FAILED" : "every check held");
    /* The count is reduced to 1 because a system that keeps only the low eight bits of an exit
       status would turn 256 failures into 0. */
    return failures ? 1 : 0;
}
