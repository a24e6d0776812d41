// Decoders as a source's thread sees them: interleaved float frames at the file's own
// rate and channel count. Behind one: the library's own MP3 decoder or a plug-in's DecoderObject.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zplugin.h"

namespace zerl {

class Decoder {
public:
    virtual ~Decoder() = default;
    int channels() const { return channels_; }
    int rate() const { return rate_; }
    // The decoder's own measure of the whole length in ms, -1 when it gives none.
    int32_t length_ms() const { return length_ms_; }
    // [the thread owning the source] Asks a decoder that measures its length only when
    // asked (a tracker module renders its song); called once the first samples are out,
    // so that asking never delays them.
    virtual void measure_length() { }
    // [the thread owning the source] Up to `frames` whole frames into `out`
    // (frames * channels floats), fewer when the decoder gives fewer; 0 at the end.
    int read_frames(float* out, int frames);
    // [the thread owning the source] Moves to `ms` from the start (past the end: to the
    // end); false when the decoder cannot seek.
    virtual bool seek(int32_t ms) = 0;

protected:
    // Up to `count` samples; a decoder may end a call inside a frame.
    virtual int read_samples(float* out, int count) = 0;
    int channels_ = 0;
    int rate_ = 0;
    int32_t length_ms_ = -1;
};

// The decoder for a file, or null with `why` saying why. `path` is a local path.
std::unique_ptr<Decoder> open_decoder(
    const std::string& path, const std::vector<zdecreator*>& creators, std::string& why);

// The lower-case extensions, space-separated, of the files the library itself ("mp3")
// or one of `creators` takes by name, of a list of known audio extensions.
std::string supported_extensions(const std::vector<zdecreator*>& creators);

// Whether a file's first bytes are an ID3 tag or an MPEG frame sync.
bool looks_like_mp3(const unsigned char* first, size_t length);

// The reason given for a file that no decoder takes.
constexpr const char* no_decoder = "no decoder for this format";

// Rates and channel counts the converter accepts.
bool usable_format(int channels, int rate);

} // namespace zerl
