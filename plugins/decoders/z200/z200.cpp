// z200: MOD, S3M, XM and IT modules through DUMB. The whole stream is read into memory
// at open; DUMB loads and renders the song, and every song ends where it would loop
// back or where an XM sets speed 0. Output is always 16-bit-derived float stereo at
// 44100 Hz.
#include <dumb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zdecoder.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kChannels = 2;
constexpr int32_t kBits = 16;
// DUMB time: 65536 units a second.
constexpr long kUnitsPerSecond = 65536;
constexpr float kFrameDelta = 65536.0f / kRate;
constexpr float kSampleScale = 1.0f / 32767.0f;
// Frames rendered per DUMB call, so that a huge request never allocates in proportion.
constexpr int32_t kChunkFrames = 4096;
// A song that never comes back to an earlier point (an endless pattern loop, say) is
// cut off after an hour.
constexpr long kLengthCap = 3600 * kUnitsPerSecond;

struct ModuleState {
    PcmFormat format { kBits, kChannels, kRate, 0 };
    int32_t file_size = 0;
    DUH* song = nullptr;
    DUH_SIGRENDERER* renderer = nullptr;
    char* file_image = nullptr;
    // How long the song plays, in DUMB time, measured by open.
    long length = 0;
    // The song did not end within the cap: reads stop there.
    bool capped = false;
    // Set once rendering has stopped for good (song end or a seek past it).
    bool ended = false;
};

ModuleState* state_of(DecoderObject* object)
{
    return zplugin::state_of<ModuleState>(object);
}

// DUMB's loaders and its renderer start render internally, and its resampler tables are
// filled lazily without a lock; loading and starting run one at a time.
std::mutex& dumb_lock()
{
    static std::mutex lock;
    return lock;
}

// Fills DUMB's lazily built resampler tables once, before any object renders, so that
// two threads rendering their first block at the same time never see half-built tables.
void prime_resampler()
{
    static sample_t silence[8] = {};
    DUMB_RESAMPLER* resampler = dumb_start_resampler(silence, 1, 0, 0, 8);
    if (resampler == nullptr)
        return;
    sample_t ignored = 0;
    dumb_resample_get_current_sample_1_1(resampler, 1.0f, &ignored);
    dumb_end_resampler(resampler);
}

// DUMB divides by a song's initial tempo when rendering starts, and keeps an XM's tempo
// word in a byte: a tempo of 0 there (or 256 in an XM) would end the process. Such a
// header gets the usual tempo, 125, as trackers do for a missing one.
void mend_zero_tempo(char* image, long size)
{
    struct Field {
        long signature_at;
        const char* signature;
        long tempo_at;
    } fields[] = { { 0, "Extended Module: ", 78 }, { 0, "IMPM", 0x33 }, { 44, "SCRM", 50 } };
    for (const Field& field : fields) {
        long length = long(std::strlen(field.signature));
        if (size > field.tempo_at + 1 && size >= field.signature_at + length
            && std::memcmp(image + field.signature_at, field.signature, size_t(length)) == 0
            && image[field.tempo_at] == 0) {
            image[field.tempo_at] = 125;
            if (field.tempo_at == 78)
                image[field.tempo_at + 1] = 0;
        }
    }
}

uint32_t little_endian(const unsigned char* at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

void put_little_endian(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// DUMB's readers allocate and decode every sample at the length its header gives, however
// little of the file is left (a few hundred bytes could ask for gigabytes), and its
// resampler can spin for ever on a loop that ends past the sample or on an absurd sample
// rate. Headers are cut to what the file holds, as for a truncated file: the length to
// the data there, the loop into the sample (a loop left empty is switched off), the rate
// into what a tracker offers (0 becomes the usual 8363 Hz).
uint32_t usual_sample_rate(uint32_t rate)
{
    constexpr uint32_t kHighest = 9999999;
    return rate == 0 ? 8363 : std::min(rate, kHighest);
}

struct SampleSpan {
    uint32_t length, loop_begin, loop_end;

    // Answers whether the loop still holds anything.
    bool cut_to(uint64_t available)
    {
        length = uint32_t(std::min<uint64_t>(length, available));
        loop_end = std::min(loop_end, length);
        loop_begin = std::min(loop_begin, loop_end);
        return loop_begin < loop_end;
    }
};

// DUMB reads an unpacked XM cell with note 0 as a note, and on a channel that is playing
// it then looks up instrument 0, outside its table. The same cell packed, a flag byte
// naming the four other fields, says the same in the same five bytes.
void mend_xm_pattern(unsigned char* data, uint64_t size)
{
    for (uint64_t at = 0; at < size;) {
        unsigned char flags = data[at];
        if (flags & 0x80) {
            at += 1
                + ((flags & 1) + (flags >> 1 & 1) + (flags >> 2 & 1) + (flags >> 3 & 1)
                    + (flags >> 4 & 1));
            continue;
        }
        if (flags == 0)
            data[at] = 0x80 | 0x1E;
        at += 5;
    }
}

void mend_xm(unsigned char* image, long size)
{
    if (size < 80 || std::memcmp(image, "Extended Module: ", 17) != 0
        || little_endian(image + 58, 2) != 0x0104)
        return;
    auto fits = [size](uint64_t at, uint64_t bytes) { return at + bytes <= uint64_t(size); };
    uint64_t at = 60 + uint64_t(little_endian(image + 60, 4));
    uint32_t patterns = little_endian(image + 70, 2), instruments = little_endian(image + 72, 2);
    for (uint32_t p = 0; p < patterns; ++p) {
        if (!fits(at, 9))
            return;
        uint64_t data = at + little_endian(image + at, 4),
                 packed = little_endian(image + at + 7, 2);
        if (data < uint64_t(size))
            mend_xm_pattern(image + data, std::min<uint64_t>(packed, uint64_t(size) - data));
        at = data + packed;
    }
    constexpr uint64_t kSampleHeader = 40;
    for (uint32_t i = 0; i < instruments; ++i) {
        if (!fits(at, 29))
            return;
        uint32_t samples = little_endian(image + at + 27, 2);
        uint64_t headers = at + std::max<uint64_t>(little_endian(image + at, 4), 29);
        uint64_t data = headers + samples * kSampleHeader;
        if (!fits(headers, samples * kSampleHeader))
            return;
        uint64_t left = uint64_t(size) - std::min<uint64_t>(data, uint64_t(size));
        for (uint32_t k = 0; k < samples; ++k) {
            unsigned char* sample = image + headers + k * kSampleHeader;
            uint32_t loop_begin = little_endian(sample + 4, 4);
            SampleSpan span { little_endian(sample, 4), loop_begin,
                uint32_t(std::min<uint64_t>(
                    uint64_t(loop_begin) + little_endian(sample + 8, 4), UINT32_MAX)) };
            if (!span.cut_to(left))
                sample[14] &= ~3; // no loop
            put_little_endian(sample, span.length);
            put_little_endian(sample + 4, span.loop_begin);
            put_little_endian(sample + 8, span.loop_end - span.loop_begin);
            left -= span.length;
            data += span.length;
        }
        at = data;
    }
}

void mend_it_samples(unsigned char* image, long size)
{
    if (size < 0xC0 || std::memcmp(image, "IMPM", 4) != 0)
        return;
    uint32_t orders = little_endian(image + 0x20, 2), instruments = little_endian(image + 0x22, 2);
    uint32_t samples = little_endian(image + 0x24, 2);
    uint64_t table = 0xC0 + uint64_t(orders) + 4 * uint64_t(instruments);
    for (uint32_t k = 0; k < samples && table + 4 * k + 4 <= uint64_t(size); ++k) {
        uint64_t at = little_endian(image + table + 4 * k, 4);
        if (at + 0x50 > uint64_t(size) || std::memcmp(image + at, "IMPS", 4) != 0)
            continue;
        unsigned char* sample = image + at;
        unsigned char& flags = sample[0x12];
        // DUMB ends the process on a compressed stereo sample: it stays silent instead.
        if ((flags & (4 | 8)) == (4 | 8))
            flags &= ~1;
        uint64_t data = little_endian(sample + 0x48, 4);
        uint64_t stored = uint64_t(size) - std::min<uint64_t>(data, uint64_t(size));
        uint64_t width = (flags & 2 ? 2 : 1) * (flags & 4 ? 2 : 1);
        // A compressed sample packs at most eight samples a byte.
        uint64_t available = flags & 8 ? stored * 8 : stored / width;
        SampleSpan loop { little_endian(sample + 0x30, 4), little_endian(sample + 0x34, 4),
            little_endian(sample + 0x38, 4) };
        SampleSpan sustain { loop.length, little_endian(sample + 0x40, 4),
            little_endian(sample + 0x44, 4) };
        if (!loop.cut_to(available))
            flags &= ~(0x10 | 0x40);
        if (!sustain.cut_to(loop.length))
            flags &= ~(0x20 | 0x80);
        put_little_endian(sample + 0x30, loop.length);
        put_little_endian(sample + 0x34, loop.loop_begin);
        put_little_endian(sample + 0x38, loop.loop_end);
        put_little_endian(sample + 0x3C, usual_sample_rate(little_endian(sample + 0x3C, 4)));
        put_little_endian(sample + 0x40, sustain.loop_begin);
        put_little_endian(sample + 0x44, sustain.loop_end);
    }
}

void mend_s3m_samples(unsigned char* image, long size)
{
    if (size < 0x60 || std::memcmp(image + 44, "SCRM", 4) != 0)
        return;
    uint32_t orders = little_endian(image + 32, 2), instruments = little_endian(image + 34, 2);
    uint64_t table = 0x60 + uint64_t(orders);
    for (uint32_t k = 0; k < instruments && table + 2 * k + 2 <= uint64_t(size); ++k) {
        uint64_t at = 16 * uint64_t(little_endian(image + table + 2 * k, 2));
        if (at + 80 > uint64_t(size) || image[at] != 1)
            continue;
        unsigned char* sample = image + at;
        uint64_t data = 16 * (uint64_t(sample[13]) << 16 | little_endian(sample + 14, 2));
        uint64_t stored = uint64_t(size) - std::min<uint64_t>(data, uint64_t(size));
        uint64_t width = (sample[31] & 4 ? 2 : 1) * (sample[31] & 2 ? 2 : 1);
        SampleSpan span { little_endian(sample + 16, 4), little_endian(sample + 20, 4),
            little_endian(sample + 24, 4) };
        if (!span.cut_to(stored / width))
            sample[31] &= ~1;
        put_little_endian(sample + 16, span.length);
        put_little_endian(sample + 20, span.loop_begin);
        put_little_endian(sample + 24, span.loop_end);
        put_little_endian(sample + 32, usual_sample_rate(little_endian(sample + 32, 4)));
    }
}

// DUMB's IT reader writes a report file into the working directory when one row holds
// two events for the same channel. No tracker writes such a row; the IT reader is not
// offered that file.
bool it_repeats_a_channel(const char* text, long size)
{
    const auto* image = reinterpret_cast<const unsigned char*>(text);
    if (size < 0xC0 || std::memcmp(image, "IMPM", 4) != 0)
        return false;
    auto word = [image](long at) { return long(image[at]) | long(image[at + 1]) << 8; };
    long orders = word(0x20), instruments = word(0x22), samples = word(0x24), patterns = word(0x26);
    long table = 0xC0 + orders + 4 * (instruments + samples);
    for (long p = 0; p < patterns && table + 4 * p + 4 <= size; ++p) {
        long offset = word(table + 4 * p) | word(table + 4 * p + 2) << 16;
        if (offset == 0 || offset > size - 8)
            continue;
        // DUMB reads the stated length of packed data whatever the row count says.
        long at = offset + 8, end = std::min(size, at + word(offset));
        unsigned char last_mask[64] = {};
        uint64_t seen = 0;
        while (at < end) {
            unsigned char variable = image[at++];
            if (variable == 0) {
                seen = 0;
                continue;
            }
            int channel = (variable - 1) & 63;
            if (variable & 128) {
                if (at >= end)
                    break;
                last_mask[channel] = image[at++];
            }
            if (seen & (uint64_t(1) << channel))
                return true;
            seen |= uint64_t(1) << channel;
            unsigned mask = last_mask[channel];
            at += (mask & 1) + ((mask >> 1) & 1) + ((mask >> 2) & 1) + ((mask & 8) ? 2 : 0);
        }
    }
    return false;
}

// The quick readers load without DUMB's own run through the song, which has no end for a
// song that never loops back; open measures the length itself, with a cap.
DUH* load_song(const char* image, long size)
{
    using Reader = DUH* (*)(DUMBFILE*);
    // XM first: a stream that is a valid XM and something else plays as XM.
    static const Reader readers[]
        = { dumb_read_xm_quick, dumb_read_mod_quick, dumb_read_it_quick, dumb_read_s3m_quick };
    for (Reader reader : readers) {
        if (reader == dumb_read_it_quick && it_repeats_a_channel(image, size))
            continue;
        DUMBFILE* file = dumbfile_open_memory(image, size);
        if (file == nullptr)
            return nullptr;
        DUH* song = reader(file);
        dumbfile_close(file);
        if (song != nullptr)
            return song;
    }
    return nullptr;
}

// A renderer at `position` that stops where the song would loop or an XM sets speed 0.
DUH_SIGRENDERER* start_renderer(DUH* song, long position)
{
    DUH_SIGRENDERER* renderer = duh_start_sigrenderer(song, 0, kChannels, position);
    if (renderer == nullptr)
        return nullptr;
    DUMB_IT_SIGRENDERER* module = duh_get_it_sigrenderer(renderer);
    if (module == nullptr) {
        duh_end_sigrenderer(renderer);
        return nullptr;
    }
    dumb_it_set_loop_callback(module, dumb_it_callback_terminate, nullptr);
    dumb_it_set_xm_speed_zero_callback(module, dumb_it_callback_terminate, nullptr);
    return renderer;
}

// Renders the song silently from the start to where it ends, at most to the cap.
long measure_length(DUH* song)
{
    DUH_SIGRENDERER* renderer = start_renderer(song, 0);
    if (renderer == nullptr)
        return -1;
    constexpr long kStep = 60 * kUnitsPerSecond;
    long length = 0;
    while (length < kLengthCap) {
        long asked = std::min(kStep, kLengthCap - length);
        // One sample a time unit, no output: DUMB only follows the song.
        long got = duh_sigrenderer_generate_samples(renderer, 0.0f, 1.0f, asked, nullptr);
        if (got <= 0)
            break;
        length += std::min(got, asked);
        if (got < asked)
            break;
    }
    duh_end_sigrenderer(renderer);
    return length;
}

// Reads the whole stream; bytes the host does not deliver stay zero.
bool read_image(DecoderObject* object, ModuleState* state)
{
    state->file_size = int32_t(zdecoder::stream_length(object));
    if (state->file_size <= 0)
        return false;
    state->file_image = static_cast<char*>(std::calloc(size_t(state->file_size), 1));
    if (state->file_image == nullptr)
        return false;
    int32_t filled = 0;
    while (filled < state->file_size) {
        int32_t got = zdecoder::stream_read(
            object, state->file_image + filled, 1, state->file_size - filled);
        if (got <= 0 || got > state->file_size - filled)
            break;
        filled += got;
    }
    return true;
}

int32_t module_open(DecoderObject* object)
{
    ModuleState* state = state_of(object);
    if (state == nullptr || state->song != nullptr || !read_image(object, state))
        return 0;
    mend_zero_tempo(state->file_image, state->file_size);
    auto* image = reinterpret_cast<unsigned char*>(state->file_image);
    mend_xm(image, state->file_size);
    mend_it_samples(image, state->file_size);
    mend_s3m_samples(image, state->file_size);
    std::lock_guard<std::mutex> hold(dumb_lock());
    state->song = load_song(state->file_image, state->file_size);
    if (state->song == nullptr)
        return 0;
    long length = measure_length(state->song);
    if (length < 0)
        return 0;
    state->length = length;
    state->capped = length >= kLengthCap;
    state->format.duration_ms = int32_t(int64_t(length) * 1000 / kUnitsPerSecond);
    state->renderer = start_renderer(state->song, 0);
    return state->renderer != nullptr ? 1 : 0;
}

int32_t module_read(DecoderObject* object, float* out, int32_t count)
{
    ModuleState* state = state_of(object);
    if (state == nullptr || state->renderer == nullptr || state->ended || out == nullptr
        || count <= 0)
        return 0;
    int32_t frames = count / 2;
    short buffer[kChunkFrames * kChannels];
    int32_t written = 0;
    if (state->capped) {
        // Frames left before the cap, rounded up so that the cap itself is reached.
        long left = state->length - duh_sigrenderer_get_position(state->renderer);
        frames = int32_t(
            std::min<int64_t>(frames, (int64_t(std::max(left, 0L)) * kRate + 65535) / 65536));
    }
    while (frames > 0) {
        int32_t asked = std::min(frames, kChunkFrames);
        long got = duh_render(state->renderer, kBits, 0, 1.0f, kFrameDelta, asked, buffer);
        if (got < 0 || got > asked)
            got = 0;
        for (long i = 0; i < got * kChannels; ++i)
            out[written + i] = float(buffer[i]) * kSampleScale;
        written += int32_t(got) * kChannels;
        frames -= int32_t(got);
        if (got < asked) {
            state->ended = true;
            break;
        }
    }
    if (state->capped && duh_sigrenderer_get_position(state->renderer) >= state->length)
        state->ended = true;
    return written;
}

// Moves the song: a new renderer starts at the target with the same end rules. A target
// at or past the end ends the song.
int32_t module_seek(DecoderObject* object, uint32_t ms)
{
    ModuleState* state = state_of(object);
    if (state == nullptr || state->renderer == nullptr)
        return 1;
    int64_t target = int64_t(ms) * kUnitsPerSecond / 1000;
    if (target >= state->length) {
        state->ended = true;
        return 1;
    }
    DUH_SIGRENDERER* renderer = nullptr;
    {
        std::lock_guard<std::mutex> hold(dumb_lock());
        renderer = start_renderer(state->song, long(target));
    }
    if (renderer != nullptr) {
        duh_end_sigrenderer(state->renderer);
        state->renderer = renderer;
        state->ended = false;
    }
    return 1;
}

int32_t position_ms(const ModuleState& state)
{
    if (state.renderer == nullptr)
        return 0;
    if (state.ended)
        return state.format.duration_ms;
    if (state.length <= 0)
        return 0;
    float position = float(duh_sigrenderer_get_position(state.renderer));
    return int32_t(double(position) / double(state.length) * state.format.duration_ms);
}

int32_t module_get_info(DecoderObject* object, int32_t key)
{
    ModuleState* state = state_of(object);
    if (state == nullptr)
        return 0;
    return zdecoder::answer_info(
        state->format, key, SAMPLE_S16, [state] { return position_ms(*state); });
}

void module_destroy(DecoderObject* object)
{
    if (object == nullptr)
        return;
    if (ModuleState* state = state_of(object)) {
        if (state->renderer != nullptr)
            duh_end_sigrenderer(state->renderer);
        if (state->song != nullptr)
            unload_duh(state->song);
        std::free(state->file_image);
    }
    zplugin::delete_decoder<ModuleState>(object);
}

struct ModuleFormat {
    static constexpr int32_t ids[] = { FORMAT_MOD, FORMAT_S3M, FORMAT_XM, FORMAT_IT };
    static constexpr const char* extensions[] = { "mod", "s3m", "xm", "it" };
    // The start of an XM header, "Extended Module: ".
    static constexpr char signature[4] = { 'E', 'x', 't', 'e' };
    static DecoderObject* create()
    {
        return zplugin::new_decoder<ModuleState>({ zdecoder::author, module_open, module_seek,
            module_read, module_destroy, module_get_info, 0, 0 });
    }
};

} // namespace

class z_200decreator final : public zplugin::DecoderCreator<ModuleFormat> {
public:
    // Asks its own supports through the table of operations, as a host would.
    DecoderObject* create_by_id(int32_t id, int32_t extra) override
    {
        (void)extra;
        zdecreator* self = this;
        asm("" : "+r"(self));
        return self->supports(id) == 1 ? ModuleFormat::create() : nullptr;
    }

    // DUMB is set up once, before the stream callbacks are fetched.
    static void prepare()
    {
        static bool dumb_ready = false;
        if (!dumb_ready) {
            // Runs when this library is unloaded, or at exit.
            std::atexit(dumb_exit);
            dumb_register_stdfiles();
            prime_resampler();
            dumb_ready = true;
        }
    }
};

ZPLUGIN_DECODER_ENTRY(z_200decreator)
