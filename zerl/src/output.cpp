#include "output.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zerl {
namespace {

    constexpr int rate = 44100;
    using Clock = std::chrono::steady_clock;

    // Keeps writes at real-time pace: after each write, waits until the audio written so far
    // would have been played.
    class Pacer {
    public:
        explicit Pacer(bool fast)
            : fast_(fast)
        {
        }
        void after(int frames)
        {
            if (fast_)
                return;
            auto now = Clock::now();
            if (frames_ == 0)
                start_ = now;
            frames_ += frames;
            auto due = start_ + std::chrono::microseconds(frames_ * 1000000 / rate);
            std::this_thread::sleep_until(due);
        }
        void reset() { frames_ = 0; }

    private:
        bool fast_;
        Clock::time_point start_;
        int64_t frames_ = 0;
    };

    class NullOutput final : public Output {
    public:
        explicit NullOutput(bool fast)
            : pacer_(fast)
        {
        }
        void write(const float*, int count) override { pacer_.after(count); }
        void idle() override { pacer_.reset(); }

    private:
        Pacer pacer_;
    };

    void put16(unsigned char* at, uint16_t v)
    {
        at[0] = uint8_t(v);
        at[1] = uint8_t(v >> 8);
    }
    void put32(unsigned char* at, uint32_t v)
    {
        put16(at, uint16_t(v));
        put16(at + 2, uint16_t(v >> 16));
    }

    // 32-bit float stereo WAV. The data goes straight to the file and the sizes in the header
    // are rewritten after every block, so a reader (or a killed process) sees a valid file.
    class WavOutput final : public Output {
    public:
        static constexpr uint32_t header_size = 58;

        WavOutput(int fd, bool fast)
            : fd_(fd)
            , pacer_(fast)
        {
            unsigned char h[header_size] = {};
            std::memcpy(h, "RIFF", 4);
            std::memcpy(h + 8, "WAVEfmt ", 8);
            put32(h + 16, 18);
            put16(h + 20, 3); // IEEE float
            put16(h + 22, 2);
            put32(h + 24, rate);
            put32(h + 28, rate * 8);
            put16(h + 32, 8);
            put16(h + 34, 32);
            std::memcpy(h + 38, "fact", 4);
            put32(h + 42, 4);
            std::memcpy(h + 50, "data", 4);
            if (::write(fd_, h, header_size) != ssize_t(header_size))
                failed_ = true;
            patch();
        }
        ~WavOutput() override { ::close(fd_); }

        void write(const float* frames, int count) override
        {
            const uint64_t bytes = uint64_t(count) * 8;
            // A RIFF file ends at 4 GB; later sound is only paced.
            if (!failed_ && data_bytes_ + bytes + header_size < 0xFFFFFFF0ull) {
                if (::write(fd_, frames, bytes) == ssize_t(bytes)) {
                    data_bytes_ += bytes;
                    patch();
                } else {
                    failed_ = true;
                    std::fprintf(stderr, "zerl: writing the WAV output failed\n");
                }
            }
            pacer_.after(count);
        }
        void idle() override { pacer_.reset(); }

    private:
        void patch()
        {
            unsigned char v[4];
            put32(v, uint32_t(header_size - 8 + data_bytes_));
            bool ok = pwrite(fd_, v, 4, 4) == 4;
            put32(v, uint32_t(data_bytes_ / 8));
            ok = ok && pwrite(fd_, v, 4, 46) == 4;
            put32(v, uint32_t(data_bytes_));
            ok = ok && pwrite(fd_, v, 4, 54) == 4;
            failed_ = failed_ || !ok;
        }

        int fd_;
        Pacer pacer_;
        uint64_t data_bytes_ = 0;
        bool failed_ = false;
    };

    // The SDL device pulls from a ring that the mixer fills; the audio callback only copies
    // and never waits, allocates or takes a lock.
    class SdlOutput final : public Output {
    public:
        static std::unique_ptr<Output> open()
        {
            auto output = std::unique_ptr<SdlOutput>(new SdlOutput());
            if (output->start())
                return output;
            // No device: the dummy driver plays nothing at real-time pace.
            SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
            if (output->start())
                return output;
            std::fprintf(stderr, "zerl: no audio device (%s); playing silently\n", SDL_GetError());
            return nullptr;
        }

        ~SdlOutput() override
        {
            closing_ = true;
            if (device_ != 0)
                SDL_CloseAudioDevice(device_);
            if (initialised_)
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }

        void cancel() override { closing_ = true; }

        void write(const float* frames, int count) override
        {
            size_t samples = size_t(count) * 2;
            size_t done = 0;
            while (done < samples && !closing_) {
                uint64_t w = written_.load(std::memory_order_relaxed);
                uint64_t r = read_.load(std::memory_order_acquire);
                size_t room = ring_.size() - size_t(w - r);
                if (room == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                size_t n = std::min(room, samples - done);
                for (size_t i = 0; i < n; ++i)
                    ring_[(w + i) % ring_.size()] = frames[done + i];
                written_.store(w + n, std::memory_order_release);
                done += n;
            }
        }

    private:
        SdlOutput()
            : ring_(4096 * 2)
        {
        }

        bool start()
        {
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
                return false;
            SDL_AudioSpec want {}, have {};
            want.freq = rate;
            want.format = AUDIO_F32SYS;
            want.channels = 2;
            want.samples = 1024;
            want.callback = &SdlOutput::pull;
            want.userdata = this;
            device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (device_ == 0) {
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
                return false;
            }
            initialised_ = true;
            SDL_PauseAudioDevice(device_, 0);
            return true;
        }

        static void pull(void* self, Uint8* stream, int length)
        {
            static_cast<SdlOutput*>(self)->fill(
                reinterpret_cast<float*>(stream), size_t(length) / sizeof(float));
        }

        void fill(float* out, size_t samples)
        {
            uint64_t r = read_.load(std::memory_order_relaxed);
            uint64_t w = written_.load(std::memory_order_acquire);
            size_t n = std::min(samples, size_t(w - r));
            for (size_t i = 0; i < n; ++i)
                out[i] = ring_[(r + i) % ring_.size()];
            std::fill(out + n, out + samples, 0.0f); // an empty ring is silence
            read_.store(r + n, std::memory_order_release);
        }

        std::vector<float> ring_;
        std::atomic<uint64_t> written_ { 0 };
        std::atomic<uint64_t> read_ { 0 };
        std::atomic<bool> closing_ { false };
        SDL_AudioDeviceID device_ = 0;
        bool initialised_ = false;
    };

} // namespace

std::unique_ptr<Output> make_output()
{
    const char* fast_text = std::getenv("ZERL_OUTPUT_FAST");
    const bool fast
        = fast_text != nullptr && *fast_text != '\0' && std::strcmp(fast_text, "0") != 0;
    const char* choice_text = std::getenv("ZERL_OUTPUT");
    const std::string choice = choice_text != nullptr ? choice_text : "";
    if (choice == "null")
        return std::make_unique<NullOutput>(fast);
    if (choice.rfind("wav:", 0) == 0) {
        const std::string path = choice.substr(4);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            return std::make_unique<WavOutput>(fd, fast);
        std::fprintf(stderr, "zerl: cannot write %s; playing silently\n", path.c_str());
        return std::make_unique<NullOutput>(fast);
    }
    if (!choice.empty())
        std::fprintf(
            stderr, "zerl: unknown ZERL_OUTPUT %s; using the sound device\n", choice.c_str());
    if (auto output = SdlOutput::open())
        return output;
    return std::make_unique<NullOutput>(false);
}

} // namespace zerl
