#include "decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "audio.h"
#include "mp3_setup.h"
#include "stream.h"

namespace zerl {

bool usable_format(int channels, int rate)
{
    // Kept within a ratio of 256 either way, so one block never grows past reason.
    return channels >= 1 && channels <= 64 && rate >= output_rate / 256 + 1
        && rate <= output_rate * 256;
}

int Decoder::read_frames(float* out, int frames)
{
    const int wanted = frames * channels_;
    int done = 0;
    // A decoder may stop inside a frame; only the rest of that frame is asked for, so
    // that what a short read gave is passed on before the next call.
    while (done < wanted) {
        int got = read_samples(out + done, wanted - done);
        if (got <= 0)
            break;
        done += std::min(got, wanted - done);
        if (done % channels_ == 0)
            break;
    }
    // At the end a cut frame is dropped.
    return done / channels_;
}

namespace {

    std::string extension_of(const std::string& path)
    {
        size_t slash = path.find_last_of('/');
        size_t dot = path.find_last_of('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            return {};
        return path.substr(dot + 1);
    }

    std::string lower(std::string text)
    {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    // A plug-in's DecoderObject reading its own FileStream.
    class PluginDecoder final : public Decoder {
    public:
        PluginDecoder(DecoderObject* object, std::unique_ptr<FileStream> stream)
            : object_(object)
            , stream_(std::move(stream))
        {
        }
        ~PluginDecoder() override { object_->destroy(object_); }

        // Stores the stream handle and opens the object, as every decoder expects; false
        // when it does not take the stream or reports a format the converter cannot use.
        bool open()
        {
            object_->stream = stream_.get();
            try {
                if (object_->open == nullptr || object_->open(object_) == 0)
                    return false;
                if (object_->read == nullptr || object_->get_info == nullptr)
                    return false;
                channels_ = object_->get_info(object_, INFO_CHANNELS);
                rate_ = object_->get_info(object_, INFO_SAMPLE_RATE);
            } catch (...) {
                return false;
            }
            return usable_format(channels_, rate_);
        }

        void measure_length() override
        {
            try {
                const int32_t duration = object_->get_info(object_, INFO_DURATION);
                length_ms_ = duration > 0 ? duration : -1;
            } catch (...) {
                length_ms_ = -1;
            }
        }

        bool seek(int32_t ms) override
        {
            if (object_->seek == nullptr)
                return false;
            try {
                object_->seek(object_, uint32_t(std::max(ms, 0)));
            } catch (...) {
                return false;
            }
            return true;
        }

    protected:
        int read_samples(float* out, int count) override
        {
            try {
                int got = object_->read(object_, out, count);
                return std::clamp(got, 0, count);
            } catch (...) {
                return 0;
            }
        }

    private:
        DecoderObject* object_;
        std::unique_ptr<FileStream> stream_;
    };

    // Whether the first MPEG frame of the file open on `fd` (after an ID3v2 tag) is a
    // Xing, Info or VBRI frame, which gives the stream's length.
    bool has_length_tag(int fd)
    {
        unsigned char head[10] = {};
        off_t start = 0;
        if (pread(fd, head, sizeof head, 0) == ssize_t(sizeof head)
            && std::memcmp(head, "ID3", 3) == 0)
            start = 10 + (head[5] & 0x10 ? 10 : 0)
                + ((off_t(head[6] & 0x7F) << 21) | (off_t(head[7] & 0x7F) << 14)
                    | (off_t(head[8] & 0x7F) << 7) | off_t(head[9] & 0x7F));
        // The tag follows the frame's side information, within its first 40 bytes or so;
        // a little room is left for padding before the frame.
        unsigned char frame[256] = {};
        const ssize_t got = pread(fd, frame, sizeof frame, start);
        for (ssize_t i = 0; i + 4 <= got; ++i)
            for (const char* tag : { "Xing", "Info", "VBRI" })
                if (std::memcmp(frame + i, tag, 4) == 0)
                    return true;
        return false;
    }

    class Mp3Decoder final : public Decoder {
    public:
        ~Mp3Decoder() override
        {
            if (handle_ != nullptr) {
                mpg123_close(handle_);
                mpg123_delete(handle_);
            }
            if (fd_ >= 0)
                ::close(fd_);
        }

        bool open(const std::string& path)
        {
            path_ = path;
            handle_ = mp3::new_handle();
            if (handle_ == nullptr)
                return false;
            std::string why;
            fd_ = open_regular_file(path, why);
            if (fd_ < 0 || mpg123_open_fd(handle_, fd_) != MPG123_OK)
                return false;
            long rate = 0;
            int channels = 0;
            if (!mp3::fix_format(handle_, rate, channels))
                return false;
            channels_ = channels;
            rate_ = static_cast<int>(rate);
            // Without a length tag (a VBR file without its Xing or LAME frame) the length
            // is only an estimate from the first frames: the frames are counted instead.
            if (!has_length_tag(fd_))
                mpg123_scan(handle_);
            off_t frames = mpg123_length(handle_);
            if (frames > 0 && rate > 0)
                length_ms_ = static_cast<int32_t>(
                    std::min<int64_t>(int64_t(frames) * 1000 / rate, INT32_MAX));
            return usable_format(channels_, rate_);
        }

        // Sample-exact: mpg123 decodes from the frame before and drops what precedes.
        bool seek(int32_t ms) override
        {
            const off_t frame = off_t(int64_t(std::max(ms, 0)) * rate_ / 1000);
            seeked_ = true;
            return mpg123_seek(handle_, frame, SEEK_SET) >= 0;
        }

    protected:
        int read_samples(float* out, int count) override
        {
            for (;;) {
                size_t bytes = 0;
                int result = mpg123_read(handle_, reinterpret_cast<unsigned char*>(out),
                    size_t(count) * sizeof(float), &bytes);
                int samples = static_cast<int>(bytes / sizeof(float));
                // Fresh again after the first frame, and not for a seek: it skipped damage.
                if (mp3::fresh_decoder(handle_) && started_ && !seeked_ && !resync_said_) {
                    std::fprintf(
                        stderr, "zerl: %s: damaged MP3 data skipped; playing on\n", path_.c_str());
                    resync_said_ = true;
                }
                seeked_ = false;
                started_ = started_ || samples > 0;
                if (samples > 0)
                    return samples;
                // A format announcement carries no samples; the format is fixed, go on.
                if (result != MPG123_NEW_FORMAT)
                    return 0;
            }
        }

    private:
        mpg123_handle* handle_ = nullptr;
        int fd_ = -1;
        std::string path_;
        bool started_ = false, seeked_ = false, resync_said_ = false;
    };

    std::unique_ptr<Decoder> open_mp3(const std::string& path)
    {
        auto decoder = std::make_unique<Mp3Decoder>();
        if (!decoder->open(path))
            return nullptr;
        return decoder;
    }

    // Tries one object from a creator: a fresh stream, then open. Null on any failure,
    // the object destroyed.
    std::unique_ptr<Decoder> try_object(DecoderObject* object, const std::string& path)
    {
        if (object == nullptr)
            return nullptr;
        auto stream = FileStream::open(path);
        if (stream == nullptr || object->destroy == nullptr) {
            if (object->destroy != nullptr)
                object->destroy(object);
            return nullptr;
        }
        auto decoder = std::make_unique<PluginDecoder>(object, std::move(stream));
        if (!decoder->open())
            return nullptr;
        return decoder;
    }

} // namespace

std::string supported_extensions(const std::vector<zdecreator*>& creators)
{
    // A creator answers for an extension, not with a list: it is asked about each of these.
    static constexpr const char* known[] = { "wav", "wave", "w64", "rf64", "bwf", "au", "snd",
        "aiff", "aif", "aifc", "caf", "flac", "ogg", "oga", "opus", "spx", "m4a", "mp4", "aac",
        "wma", "mp2", "mp1", "mpga", "ape", "wv", "mpc", "mod", "s3m", "xm", "it", "mtm", "669",
        "stm", "umx", "mid", "midi", "voc", "raw", "pcm" };
    std::string list = "mp3";
    for (const char* extension : known) {
        for (auto* creator : creators) {
            DecoderObject* object = nullptr;
            try {
                object = creator->create_by_extension(extension);
            } catch (...) {
                object = nullptr;
            }
            if (object == nullptr)
                continue;
            if (object->destroy != nullptr)
                object->destroy(object);
            list += ' ';
            list += extension;
            break;
        }
    }
    return list;
}

bool looks_like_mp3(const unsigned char* first, size_t length)
{
    if (length >= 3 && std::memcmp(first, "ID3", 3) == 0)
        return true;
    // A frame header: the sync bits, then no reserved version, layer, bit rate or rate.
    return length >= 3 && first[0] == 0xFF && (first[1] & 0xE0) == 0xE0
        && ((first[1] >> 3) & 3) != 1 && ((first[1] >> 1) & 3) != 0 && (first[2] >> 4) != 0xF
        && ((first[2] >> 2) & 3) != 3;
}

std::unique_ptr<Decoder> open_decoder(
    const std::string& path, const std::vector<zdecreator*>& creators, std::string& why)
{
    unsigned char first[4] = {};
    size_t length = 0;
    why = no_decoder;
    {
        auto stream = FileStream::open(path, why);
        if (stream == nullptr)
            return nullptr;
        length = size_t(stream->read(first, 1, 4));
    }
    const std::string extension = extension_of(path);
    // MP3 content goes to the library's decoder first. A file only named ".mp3" is offered
    // to the plug-ins before: mpg123 would take the samples of a WAV for frames.
    const bool by_content = looks_like_mp3(first, length);
    const bool by_name = lower(extension) == "mp3";
    if (by_content)
        if (auto decoder = open_mp3(path))
            return decoder;

    // Each creator makes one kind of object whichever way it is asked, so a creator whose
    // object did not open is not asked again.
    std::vector<zdecreator*> tried;
    auto attempt = [&](auto create) -> std::unique_ptr<Decoder> {
        for (auto* creator : creators) {
            if (std::find(tried.begin(), tried.end(), creator) != tried.end())
                continue;
            DecoderObject* object = nullptr;
            try {
                object = create(creator);
            } catch (...) {
                object = nullptr;
            }
            if (object == nullptr)
                continue;
            tried.push_back(creator);
            if (auto decoder = try_object(object, path))
                return decoder;
        }
        return nullptr;
    };
    if (!extension.empty()) {
        if (auto d
            = attempt([&](zdecreator* c) { return c->create_by_extension(extension.c_str()); }))
            return d;
        const std::string lowered = lower(extension);
        if (lowered != extension)
            if (auto d
                = attempt([&](zdecreator* c) { return c->create_by_extension(lowered.c_str()); }))
                return d;
    }
    if (length == 4) {
        const char* signature = reinterpret_cast<const char*>(first);
        if (auto d = attempt([&](zdecreator* c) { return c->create_by_signature(signature); }))
            return d;
    }
    if (by_name && !by_content)
        return open_mp3(path);
    return nullptr;
}

} // namespace zerl
