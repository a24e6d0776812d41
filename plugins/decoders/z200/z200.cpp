// z200: MOD, S3M, XM and IT modules through DUMB. The whole stream is read into memory
// at open; DUMB loads and renders the song, and every song ends where it would loop
// back or where an XM sets speed 0. Output is always 16-bit-derived float stereo at
// 44100 Hz.
#include <dumb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "mend.h"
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

// Song time measured per read while the song plays: about a millisecond of work for a
// busy module, so that the length is known within a few seconds of play.
constexpr long kMeasureSlice = 20 * kUnitsPerSecond;

struct ModuleState {
    PcmFormat format { kBits, kChannels, kRate, 0 };
    int32_t file_size = 0;
    DUH* song = nullptr;
    DUH_SIGRENDERER* renderer = nullptr;
    char* file_image = nullptr;
    // How long the song plays, in DUMB time, once `measured`. Open does not wait for it:
    // a second renderer follows the song silently, a slice after each read, and a
    // question that needs the length (duration, position, seek) finishes it first.
    long length = 0;
    bool measured = false;
    DUH_SIGRENDERER* measurer = nullptr;
    uint64_t image_hash = 0;
    int32_t reads = 0;
    // Set once rendering has stopped for good (song end, the cap, or a seek past it).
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

// The quick readers load without DUMB's own run through the song, which has no end for a
// song that never loops back; open measures the length itself, with a cap.
DUH* load_song(const char* image, long size)
{
    using Reader = DUH* (*)(DUMBFILE*);
    // XM first: a stream that is a valid XM and something else plays as XM. MOD last: an
    // old 15-sample MOD has no signature, so DUMB's MOD reader takes many an S3M (one of
    // 16 channels, say) as one and plays its header as notes.
    static const Reader readers[]
        = { dumb_read_xm_quick, dumb_read_it_quick, dumb_read_s3m_quick, dumb_read_mod_quick };
    for (Reader reader : readers) {
        if (reader == dumb_read_it_quick && z200::it_repeats_a_channel(image, size))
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

// Lengths already measured, by the module's bytes: a song played again is known at once.
struct LengthCache {
    std::mutex lock;
    std::unordered_map<uint64_t, long> lengths;
};

LengthCache& length_cache()
{
    static LengthCache cache;
    return cache;
}

constexpr size_t kCachedLengths = 1024;

uint64_t hash_of(const char* image, int32_t size)
{
    // FNV-1a over the bytes, then the size.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int32_t i = 0; i < size; ++i)
        hash = (hash ^ uint8_t(image[i])) * 0x100000001b3ull;
    return (hash ^ uint64_t(uint32_t(size))) * 0x100000001b3ull;
}

void know_length(ModuleState* state, long length)
{
    state->length = length;
    state->measured = true;
    state->format.duration_ms = int32_t(int64_t(length) * 1000 / kUnitsPerSecond);
}

// Follows the song silently for up to `budget` of its time, from where the last slice
// stopped, to where it ends, at most to the cap (DUMB only follows the song: one sample
// a time unit, no output). The same steps as one run from the start, so the same length.
void measure(ModuleState* state, long budget)
{
    constexpr long kStep = 60 * kUnitsPerSecond;
    while (!state->measured && budget > 0) {
        bool done = state->measurer == nullptr;
        if (!done) {
            long asked = std::min({ kStep, kLengthCap - state->length, budget });
            long got
                = duh_sigrenderer_generate_samples(state->measurer, 0.0f, 1.0f, asked, nullptr);
            if (got > 0)
                state->length += std::min(got, asked);
            budget -= asked;
            done = got < asked || state->length >= kLengthCap;
        }
        if (done) {
            if (state->measurer != nullptr)
                duh_end_sigrenderer(state->measurer);
            state->measurer = nullptr;
            know_length(state, state->length);
            std::lock_guard<std::mutex> hold(length_cache().lock);
            if (length_cache().lengths.size() >= kCachedLengths)
                length_cache().lengths.clear();
            length_cache().lengths[state->image_hash] = state->length;
        }
    }
}

void measure_to_the_end(ModuleState* state)
{
    measure(state, kLengthCap);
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
    z200::mend(state->file_image, state->file_size);
    state->image_hash = hash_of(state->file_image, state->file_size);
    std::lock_guard<std::mutex> hold(dumb_lock());
    state->song = load_song(state->file_image, state->file_size);
    if (state->song == nullptr)
        return 0;
    {
        std::lock_guard<std::mutex> cached(length_cache().lock);
        auto known = length_cache().lengths.find(state->image_hash);
        if (known != length_cache().lengths.end())
            know_length(state, known->second);
    }
    if (!state->measured) {
        state->measurer = start_renderer(state->song, 0);
        if (state->measurer == nullptr)
            return 0;
    }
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
    // Frames left before the cap, rounded up so that the cap itself is reached; a song
    // that ends before the cap ends there first.
    long left = kLengthCap - duh_sigrenderer_get_position(state->renderer);
    frames
        = int32_t(std::min<int64_t>(frames, (int64_t(std::max(left, 0L)) * kRate + 65535) / 65536));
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
    if (duh_sigrenderer_get_position(state->renderer) >= kLengthCap)
        state->ended = true;
    // The first read hands over its sound at once; the later ones measure a slice each.
    if (state->reads++ > 0)
        measure(state, kMeasureSlice);
    return written;
}

// Moves the song: a new renderer starts at the target with the same end rules. A target
// at or past the end ends the song.
int32_t module_seek(DecoderObject* object, uint32_t ms)
{
    ModuleState* state = state_of(object);
    if (state == nullptr || state->renderer == nullptr)
        return 1;
    measure_to_the_end(state);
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

int32_t position_ms(ModuleState& state)
{
    if (state.renderer == nullptr)
        return 0;
    measure_to_the_end(&state);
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
    if (key == INFO_DURATION && state->renderer != nullptr)
        measure_to_the_end(state);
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
        if (state->measurer != nullptr)
            duh_end_sigrenderer(state->measurer);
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
    ZPLUGIN_CALL ~z_200decreator() override = default;
    // Asks its own supports through the table of operations, as a host would.
    DecoderObject* ZPLUGIN_CALL create_by_id(int32_t id, int32_t extra) override
    {
        (void)extra;
        zdecreator* self = this;
        asm("" : "+r"(self));
        return self->supports(id) == 1 ? ModuleFormat::create() : nullptr;
    }

    // DUMB is set up once, before the stream callbacks are fetched, and ended when this
    // library is unloaded, or at exit. A static's destructor is bound to this library by
    // the compiler; atexit is only where the C library's own is linked in (TSan's runs
    // every handler at exit, long after DUMB was unloaded).
    static void prepare()
    {
        static const struct DumbSession {
            DumbSession()
            {
                dumb_register_stdfiles();
                prime_resampler();
            }
            ~DumbSession() { dumb_exit(); }
        } session;
        (void)session;
    }
};

ZPLUGIN_DECODER_ENTRY(z_200decreator)
