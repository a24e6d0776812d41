#include "output.h"

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"

namespace zerl {
namespace {

    using Clock = std::chrono::steady_clock;

    constexpr Clock::duration unhurried = std::chrono::hours(1);

    class NullOutput final : public Output {
    public:
        explicit NullOutput(bool fast)
            : pacer_(fast)
            , fast_(fast)
        {
        }
        void write(const float*, int count) override { pacer_.after(count); }
        void idle() override { pacer_.reset(); }
        // Fast, nobody hears a gap: the mixer waits for every source.
        Clock::duration patience() const override { return fast_ ? unhurried : Output::patience(); }

    private:
        Pacer pacer_;
        bool fast_;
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

    // 32-bit float stereo WAV. The data goes straight to the file as it is mixed. Where the
    // file can seek, the sizes in the header are rewritten after every block, so a reader
    // (or a killed process) sees a valid file; into a pipe the header says the length is
    // unknown (0xFFFFFFFF, read as "up to the end"). A write that fails is said once, with
    // the reason, and nothing more is written.
    class WavOutput final : public Output {
    public:
        static constexpr uint32_t header_size = 58;
        static constexpr uint32_t unknown = 0xFFFFFFFFu;

        WavOutput(int fd, bool fast)
            : fd_(fd)
            , seekable_(can_seek(fd))
            , pacer_(fast)
            , fast_(fast)
        {
            unsigned char h[header_size] = {};
            std::memcpy(h, "RIFF", 4);
            std::memcpy(h + 8, "WAVEfmt ", 8);
            put32(h + 16, 18);
            put16(h + 20, 3); // IEEE float
            put16(h + 22, 2);
            put32(h + 24, output_rate);
            put32(h + 28, output_rate * 8);
            put16(h + 32, 8);
            put16(h + 34, 32);
            std::memcpy(h + 38, "fact", 4);
            put32(h + 42, 4);
            std::memcpy(h + 50, "data", 4);
            if (!seekable_) {
                put32(h + 4, unknown);
                put32(h + 46, unknown);
                put32(h + 54, unknown);
            }
            if (write_all(h, header_size) && seekable_)
                patch();
        }
        ~WavOutput() override { ::close(fd_); }

        void write(const float* frames, int count) override
        {
            const uint64_t bytes = uint64_t(count) * 8;
            // A RIFF file ends at 4 GB; later sound is only paced. A stream has no end.
            if (!failed_ && (!seekable_ || data_bytes_ + bytes + header_size < 0xFFFFFFF0ull)) {
                if (write_all(frames, bytes)) {
                    data_bytes_ += bytes;
                    if (seekable_)
                        patch();
                }
            }
            pacer_.after(count);
        }
        void idle() override { pacer_.reset(); }
        Clock::duration patience() const override { return fast_ ? unhurried : Output::patience(); }

    private:
        static bool can_seek(int fd)
        {
            struct stat info { };
            return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && lseek(fd, 0, SEEK_CUR) >= 0;
        }

        // A pipe may take a large block in parts, and a signal may cut a write short.
        bool write_all(const void* data, uint64_t size)
        {
            const auto* at = static_cast<const unsigned char*>(data);
            while (size > 0 && !failed_) {
                ssize_t put = ::write(fd_, at, size_t(size));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    fail(put < 0 ? std::strerror(errno) : "nothing written");
                else
                    at += put, size -= uint64_t(put);
            }
            return !failed_;
        }

        void patch()
        {
            unsigned char v[4];
            put32(v, uint32_t(header_size - 8 + data_bytes_));
            bool ok = pwrite(fd_, v, 4, 4) == 4;
            put32(v, uint32_t(data_bytes_ / 8));
            ok = ok && pwrite(fd_, v, 4, 46) == 4;
            put32(v, uint32_t(data_bytes_));
            ok = ok && pwrite(fd_, v, 4, 54) == 4;
            if (!ok)
                fail(std::strerror(errno));
        }

        void fail(const char* why)
        {
            failed_ = true;
            std::fprintf(stderr, "zerl: writing the WAV output failed: %s\n", why);
        }

        int fd_;
        bool seekable_;
        Pacer pacer_;
        bool fast_;
        uint64_t data_bytes_ = 0;
        bool failed_ = false;
    };

    void alsa_says_nothing(const char*, int, const char*, int, const char*, ...) { }

    // libasound prints each failed look-up of a device to stderr, eight lines at every try
    // while there is none; the library says what went wrong once, from SDL's error.
    // libasound stays loaded, so SDL's own load of it finds the handler set.
    void quiet_alsa()
    {
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (alsa == nullptr)
            return;
        auto set_handler
            = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
        if (set_handler != nullptr)
            set_handler(&alsa_says_nothing);
    }

    // Opening SDL audio starts SDL's event loop, which by default takes SIGINT and SIGTERM
    // for a quit event nobody here reads. The library installs no signal handlers; a
    // program that wants SDL's sets the hint itself.
    bool init_sdl_audio()
    {
        const char* before = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
        const std::string kept = before != nullptr ? before : "";
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        quiet_alsa();
        const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (before != nullptr)
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, kept.c_str());
        else
            SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
        return ok;
    }

    // SDL keeps an error text for each thread that meets an error, and frees it only for
    // threads of its own; the thread that opens the device frees its text when it ends.
    void free_sdl_thread_data_at_exit()
    {
        struct Cleanup {
            ~Cleanup() { SDL_TLSCleanup(); }
        };
        thread_local Cleanup cleanup;
        (void)cleanup;
    }

    // The SDL device pulls from a ring that the mixer fills. The audio callback only
    // copies and never waits, allocates or takes a lock; it posts a semaphore when the
    // writer waits for room, so the writer sleeps until there is some.
    class SdlDevice final : public Device {
    public:
        SdlDevice()
            : ring_(4096 * 2)
            , room_(SDL_CreateSemaphore(0))
        {
        }
        ~SdlDevice() override
        {
            close();
            if (subsystem_) {
                SDL_DelEventWatch(&SdlDevice::watch, this);
                SDL_QuitSubSystem(SDL_INIT_AUDIO);
            }
            if (room_ != nullptr)
                SDL_DestroySemaphore(room_);
        }

        bool open(std::string& why) override
        {
            free_sdl_thread_data_at_exit();
            if (!subsystem_) {
                if (!init_sdl_audio()) {
                    why = SDL_GetError();
                    return false;
                }
                subsystem_ = true;
                SDL_AddEventWatch(&SdlDevice::watch, this);
            }
            SDL_AudioSpec want {}, have {};
            want.freq = output_rate;
            want.format = AUDIO_F32SYS;
            want.channels = 2;
            want.samples = block_frames;
            want.callback = &SdlDevice::pull;
            want.userdata = this;
            written_ = 0;
            read_ = 0;
            removed_ = false;
            added_ = false;
            SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            if (device == 0) {
                why = SDL_GetError();
                return false;
            }
            device_ = device;
            SDL_PauseAudioDevice(device, 0);
            return true;
        }

        void close() override
        {
            SDL_AudioDeviceID device = device_.exchange(0);
            if (device != 0)
                SDL_CloseAudioDevice(device);
        }

        bool alive() override
        {
            return !removed_ && device_ != 0
                && SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED;
        }

        int push(const float* frames, int count, Clock::duration wait) override
        {
            size_t room = free_room();
            if (room < 2) {
                writer_waiting_ = true;
                room = free_room();
                if (room < 2) {
                    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
                    SDL_SemWaitTimeout(room_, Uint32(std::max<int64_t>(ms, 1)));
                    room = free_room();
                }
                writer_waiting_ = false;
            }
            const size_t n = std::min(room / 2, size_t(count)) * 2;
            const uint64_t w = written_.load(std::memory_order_relaxed);
            for (size_t i = 0; i < n; ++i)
                ring_[(w + i) % ring_.size()] = frames[i];
            written_.store(w + n, std::memory_order_release);
            return int(n / 2);
        }

        // Once the ring is empty, two more pulls mean the block holding the last samples
        // has been handed to the driver; closing the device then plays it out.
        void drain(Clock::duration wait) override
        {
            const auto until = Clock::now() + wait;
            uint32_t emptied_at = 0;
            bool empty = false;
            while (Clock::now() < until && alive()) {
                if (!empty && read_.load() == written_.load()) {
                    empty = true;
                    emptied_at = pulls_.load();
                }
                if (empty && pulls_.load() - emptied_at >= 2)
                    return;
                writer_waiting_ = true;
                SDL_SemWaitTimeout(room_, 50);
                writer_waiting_ = false;
            }
        }

        bool added() override { return added_.exchange(false); }

    private:
        size_t free_room() const
        {
            return ring_.size()
                - size_t(written_.load(std::memory_order_relaxed)
                    - read_.load(std::memory_order_acquire));
        }

        static void pull(void* self, Uint8* stream, int length)
        {
            static_cast<SdlDevice*>(self)->fill(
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
            pulls_.fetch_add(1);
            if (writer_waiting_.exchange(false))
                SDL_SemPost(room_);
        }

        // [SDL's event thread] Hot-plug news; the event stays queued for the program.
        static int watch(void* self, SDL_Event* event)
        {
            auto* device = static_cast<SdlDevice*>(self);
            if (event->type == SDL_AUDIODEVICEADDED && event->adevice.iscapture == 0)
                device->added_ = true;
            if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0
                && event->adevice.which == device->device_)
                device->removed_ = true;
            return 0;
        }

        std::vector<float> ring_;
        std::atomic<uint64_t> written_ { 0 };
        std::atomic<uint64_t> read_ { 0 };
        std::atomic<uint32_t> pulls_ { 0 };
        std::atomic<bool> writer_waiting_ { false };
        std::atomic<bool> added_ { false };
        std::atomic<bool> removed_ { false };
        std::atomic<SDL_AudioDeviceID> device_ { 0 };
        SDL_sem* room_;
        bool subsystem_ = false;
    };

} // namespace

void Pacer::after(int frames)
{
    if (fast_)
        return;
    auto now = Clock::now();
    if (frames_ == 0)
        start_ = now;
    frames_ += frames;
    auto due = start_ + std::chrono::microseconds(frames_ * 1000000 / output_rate);
    if (due + std::chrono::milliseconds(100) < now) {
        start_ = now - std::chrono::microseconds(frames_ * 1000000 / output_rate);
        return;
    }
    std::this_thread::sleep_until(due);
}

DeviceOutput::DeviceOutput(std::unique_ptr<Device> device,
    std::function<void(const std::string&)> say, Clock::duration retry)
    : device_(std::move(device))
    , say_(std::move(say))
    , retry_(retry)
    , wait_(retry)
{
    try_open(Clock::now());
}

DeviceOutput::~DeviceOutput()
{
    if (open_)
        device_->close();
}

namespace {
    // What a device must take after it opens to count as working: more than the SDL
    // device's own ring holds, so that one failing at its first write does not count.
    constexpr int64_t proof_frames = output_rate / 4;
} // namespace

void DeviceOutput::try_open(Clock::time_point now)
{
    std::string why;
    if (device_->open(why)) {
        open_ = true;
        proven_ = false;
        taken_ = 0;
        pacer_.reset();
        return;
    }
    next_try_ = now + wait_;
    if (!missing_said_)
        say_("no sound device (" + why + "); playing on silently until there is one");
    missing_said_ = true;
}

void DeviceOutput::lose()
{
    device_->close();
    open_ = false;
    // One that failed before it worked waits longer each time; one that worked, as first.
    wait_ = proven_ ? retry_ : std::min(wait_ * 2, retry_ * 32);
    next_try_ = Clock::now() + wait_;
    if (!missing_said_)
        say_("the sound device is gone; playing on silently until it is back");
    missing_said_ = true;
    pacer_.reset();
}

void DeviceOutput::write(const float* frames, int count)
{
    if (!open_) {
        const auto now = Clock::now();
        if (device_->added() || now >= next_try_)
            try_open(now);
    }
    // A device that takes nothing for a second has stopped as surely as a lost one.
    int idle_waits = 0;
    while (open_ && count > 0) {
        const int taken = device_->push(frames, count, std::chrono::milliseconds(100));
        frames += 2 * taken;
        count -= taken;
        taken_ += taken;
        idle_waits = taken > 0 ? 0 : idle_waits + 1;
        if (!device_->alive() || idle_waits >= 10) {
            lose();
        } else if (!proven_ && taken_ >= proof_frames) {
            proven_ = true;
            wait_ = retry_;
            if (missing_said_)
                say_("the sound device is back");
            missing_said_ = false;
        }
    }
    if (count > 0)
        pacer_.after(count);
}

void DeviceOutput::drain()
{
    if (open_)
        device_->drain(std::chrono::milliseconds(500));
}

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
    return std::make_unique<DeviceOutput>(std::make_unique<SdlDevice>(),
        [](const std::string& text) { std::fprintf(stderr, "zerl: %s\n", text.c_str()); });
}

} // namespace zerl
