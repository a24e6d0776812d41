// A test decoder that stops answering, for the host's watchdog. Its files: "HANG", then
// little-endian int32 rate, channels, where it hangs (1: in open, 2: in read, 3: in
// destroy) and the frames it gives (before hanging in read), then the path of a file whose
// existence holds the hang (up to the end of the file; none: for ever). Its samples are all 0.25.
// Destroying an object creates that path with ".freed" appended, so a test sees that
// what a stuck call held is released once the call returns.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zskeleton.h"

namespace {

struct HangState {
    PcmFormat format;
    int32_t mode;
    int64_t frames_left;
    char release[256];
};

void hang(const HangState& state)
{
    while (state.release[0] == '\0' || access(state.release, F_OK) == 0)
        usleep(10000);
}

int32_t hang_open(DecoderObject* object)
{
    auto* state = zplugin::state_of<HangState>(object);
    char header[20];
    zplugin::host.seek(object->stream, 0, STREAM_FROM_START);
    if (zplugin::host.read(object->stream, header, 1, 20) != 20
        || std::memcmp(header, "HANG", 4) != 0)
        return 0;
    int32_t frames = 0;
    std::memcpy(&state->format.rate, header + 4, 4);
    std::memcpy(&state->format.channels, header + 8, 4);
    std::memcpy(&state->mode, header + 12, 4);
    std::memcpy(&frames, header + 16, 4);
    state->frames_left = frames;
    int32_t got = zplugin::host.read(object->stream, state->release, 1, 255);
    state->release[got > 0 ? got : 0] = '\0';
    state->format.bits = 32;
    if (state->mode == 1)
        hang(*state);
    return state->format.channels > 0 && state->format.rate > 0 ? 1 : 0;
}

int32_t hang_read(DecoderObject* object, float* out, int32_t count)
{
    auto* state = zplugin::state_of<HangState>(object);
    const int32_t channels = state->format.channels;
    int64_t frames = std::min<int64_t>(count / channels, state->frames_left);
    if (frames == 0 && state->mode == 2) {
        hang(*state);
        return 0;
    }
    for (int64_t i = 0; i < frames * channels; ++i)
        out[i] = 0.25f;
    state->frames_left -= frames;
    return int32_t(frames * channels);
}

int32_t hang_seek(DecoderObject*, uint32_t)
{
    return 1;
}

int32_t hang_info(DecoderObject* object, int32_t key)
{
    const PcmFormat& f = zplugin::state_of<HangState>(object)->format;
    return key == INFO_SAMPLE_RATE ? f.rate : key == INFO_CHANNELS ? f.channels : 0;
}

void hang_destroy(DecoderObject* object)
{
    auto* state = zplugin::state_of<HangState>(object);
    if (state->mode == 3)
        hang(*state);
    if (state->release[0] != '\0')
        if (std::FILE* marker = std::fopen((std::string(state->release) + ".freed").c_str(), "w"))
            std::fclose(marker);
    zplugin::delete_decoder<HangState>(object);
}

struct HangFormat {
    static constexpr int32_t ids[] = { 91 };
    static constexpr const char* extensions[] = { "hang" };
    static constexpr char signature[4] = { 'H', 'A', 'N', 'G' };
    static DecoderObject* create()
    {
        return zplugin::new_decoder<HangState>(
            { nullptr, hang_open, hang_seek, hang_read, hang_destroy, hang_info, 91, 0 });
    }
};

class zhangdecreator final : public zplugin::DecoderCreator<HangFormat> { };

} // namespace

ZPLUGIN_DECODER_ENTRY(zhangdecreator)
