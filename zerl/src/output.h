// Where the mix goes: a sound device, a WAV file or nowhere. The mixer thread is the
// only writer; the output is chosen once, at zerl_init.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zerl {

using Clock = std::chrono::steady_clock;

class Output {
public:
    virtual ~Output() = default;
    // [mixer thread] Hands over `count` interleaved float stereo 44100 Hz frames; blocks
    // as long as the output's pace requires.
    virtual void write(const float* frames, int count) = 0;
    // [mixer thread] Nothing plays for a while: the pace starts afresh with the next write.
    virtual void idle() { }
    // [shutdown thread, the mixer ended] Returns once what was written has been heard.
    virtual void drain() { }
    // How long the mixer may wait for a source that is late while others have sound,
    // before the listener would hear a gap anyway.
    virtual Clock::duration patience() const { return std::chrono::milliseconds(30); }
    // [mixer thread] What was written last went somewhere: false while the sound device is
    // missing or lost.
    virtual bool reaches() const { return true; }
};

// A sound device as the output sees it. Real: SDL2 audio; a test drives a fake.
class Device {
public:
    virtual ~Device() = default;
    // Opens the default device; false with `why` when there is none.
    virtual bool open(std::string& why) = 0;
    virtual void close() = 0;
    // The open device still plays: it has not been unplugged or lost.
    virtual bool alive() = 0;
    // Takes up to `count` frames, waiting at most `wait` for room; answers how many.
    virtual int push(const float* frames, int count, Clock::duration wait) = 0;
    // Waits at most `wait` until everything pushed has gone to the sound card.
    virtual void drain(Clock::duration wait) = 0;
    // A device has been added since the last call.
    virtual bool added() = 0;
};

// Keeps writes at real-time pace: after each write, waits until the audio written so far
// would have been played. Far behind (after a stall) it starts afresh instead of rushing.
class Pacer {
public:
    explicit Pacer(bool fast = false)
        : fast_(fast)
    {
    }
    void after(int frames);
    void reset() { frames_ = 0; }

private:
    bool fast_;
    Clock::time_point start_;
    int64_t frames_ = 0;
};

// A device that may be missing or come and go. Without one the sound goes on silently
// in real time, said once on `say`; the device is tried again every `retry` and as soon
// as one is added. It is back (and said so) once it has taken a quarter of a second of
// sound; one that opens but fails before that (a full disk behind SDL's disk driver) is
// the same episode, said no more, and tried again after twice the wait of the last try,
// up to 32 times `retry`.
class DeviceOutput final : public Output {
public:
    DeviceOutput(std::unique_ptr<Device> device, std::function<void(const std::string&)> say,
        Clock::duration retry = std::chrono::seconds(2));
    ~DeviceOutput() override;
    void write(const float* frames, int count) override;
    void idle() override { pacer_.reset(); }
    void drain() override;
    bool reaches() const override { return open_; }

private:
    void try_open(Clock::time_point now);
    void lose();

    std::unique_ptr<Device> device_;
    std::function<void(const std::string&)> say_;
    Clock::duration retry_, wait_;
    Pacer pacer_;
    bool open_ = false;
    bool missing_said_ = false;
    bool proven_ = false; // took enough since it opened to count as working
    int64_t taken_ = 0; // frames since it opened
    Clock::time_point next_try_ {};
};

// The output the environment asks for (ZERL_OUTPUT, ZERL_OUTPUT_FAST); never fails.
std::unique_ptr<Output> make_output();

} // namespace zerl
