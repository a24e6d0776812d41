// What the decoders of compressed formats (FLAC, Vorbis, Opus, M4A) share beyond
// zdecoder.h: the host's stream as a library's seekable byte source, the frames a library
// decoded and the read has not handed out yet, and a play position counted in frames,
// so that length, position and seeks are exact to the sample. Header-only; every
// plug-in compiles its own hidden copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "zdecoder.h"

namespace codec {

// The host's stream seen as a file of bytes. The host's offsets are 32-bit: what lies
// past 2 GiB cannot be reached.
struct ByteSource {
    DecoderObject* object = nullptr;

    // Up to `size` bytes; 0 at the end.
    size_t read(void* buffer, size_t size)
    {
        int32_t want = int32_t(std::min<size_t>(size, INT32_MAX));
        int32_t got = zdecoder::stream_read(object, buffer, 1, want);
        return got > 0 ? size_t(std::min(got, want)) : 0;
    }

    int64_t tell() { return int64_t(zdecoder::stream_tell(object)); }

    int64_t length()
    {
        int64_t here = tell();
        zdecoder::stream_seek(object, 0, STREAM_FROM_END);
        int64_t end = tell();
        zdecoder::stream_seek(object, here, STREAM_FROM_START);
        return end;
    }

    // Moves as fseek does (SEEK_SET, SEEK_CUR, SEEK_END); false for a target before the
    // start or out of the host's reach, which leaves the position as it was.
    bool seek(int64_t offset, int whence)
    {
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? tell() : length();
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return false;
        int64_t target;
        if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > INT32_MAX)
            return false;
        zdecoder::stream_seek(object, target, STREAM_FROM_START);
        return tell() == target;
    }
};

// Interleaved samples decoded ahead of the reads. Its room is set at open, from the
// largest block the stream can decode to, so that filling it inside a library's
// callback never allocates (an exception must not cross a C library).
class Pending {
public:
    // false when the room cannot be had.
    bool reserve(size_t samples)
    {
        if (samples <= room_)
            return true;
        samples_.reset(new (std::nothrow) float[samples]);
        room_ = samples_ != nullptr ? samples : 0;
        clear();
        return samples_ != nullptr;
    }
    size_t room() const { return room_; }
    size_t left() const { return end_ - next_; }
    void clear() { next_ = end_ = 0; }

    // Space for `samples` new ones after dropping what was handed out; null when they
    // do not fit. commit() then says how many were written.
    float* space(size_t samples)
    {
        if (next_ == end_)
            next_ = end_ = 0;
        if (end_ + samples > room_) {
            std::memmove(samples_.get(), samples_.get() + next_, left() * sizeof(float));
            end_ -= next_;
            next_ = 0;
        }
        return end_ + samples <= room_ ? samples_.get() + end_ : nullptr;
    }
    void commit(size_t samples) { end_ += samples; }
    // Drops the last `samples` decoded (a stream's end falling inside a block).
    void drop_last(size_t samples) { end_ -= std::min(samples, left()); }
    // Drops the first `samples` not handed out (decoded before a seek's target).
    void drop_first(size_t samples) { next_ += std::min(samples, left()); }

    size_t take(float* out, size_t count)
    {
        size_t n = std::min(count, left());
        std::memcpy(out, samples_.get() + next_, n * sizeof(float));
        next_ += n;
        return n;
    }

private:
    std::unique_ptr<float[]> samples_;
    size_t room_ = 0, next_ = 0, end_ = 0;
};

// The frame of `ms` milliseconds, rounded down.
inline uint64_t frame_at_ms(uint32_t ms, int32_t rate)
{
    return rate > 0 ? uint64_t(ms) * uint64_t(rate) / 1000 : 0;
}

inline int32_t ms_of_frames(uint64_t frames, int32_t rate)
{
    if (rate <= 0)
        return 0;
    return int32_t(std::min<uint64_t>(
        frames / uint64_t(rate) * 1000 + frames % uint64_t(rate) * 1000 / uint64_t(rate),
        INT32_MAX));
}

// The state every compressed decoder starts with: the PcmFormat head, the stream's length
// in frames (0 when the stream does not say), the samples decoded ahead and where the
// reads stand.
struct Timeline {
    PcmFormat format { 0, 0, 0, 0 };
    ByteSource source;
    Pending pending;
    uint64_t length = 0; // frames; 0: unknown
    uint64_t handed = 0; // samples handed out since the frame `from`
    uint64_t from = 0; // the frame the last seek (or open) left the reads at
    uint64_t decoded = 0; // frames decoded into `pending` or handed out, from the start
    bool opened = false;
    bool ended = false; // nothing more comes until a seek

    int32_t channels() const { return format.channels; }
    uint64_t position() const { return from + handed / uint64_t(std::max(format.channels, 1)); }

    // Sets the format once the library has read the headers.
    void open_as(int32_t channels, int32_t rate, int32_t bits, uint64_t frames)
    {
        format.channels = channels;
        format.rate = rate;
        format.bits = bits;
        length = frames;
        format.duration_ms = ms_of_frames(frames, rate);
        opened = true;
    }

    // A block of `frames` just written at the pending end: the part past the stream's
    // length is dropped. Answers the frames kept.
    uint64_t keep(uint64_t frames)
    {
        uint64_t kept = frames;
        if (length != 0)
            kept = decoded >= length ? 0 : std::min(frames, length - decoded);
        pending.commit(size_t(frames) * size_t(channels()));
        pending.drop_last(size_t(frames - kept) * size_t(channels()));
        decoded += kept;
        if (length != 0 && decoded >= length)
            ended = true;
        return kept;
    }

    // Starts the reads over at `frame`: nothing decoded ahead is kept.
    void restart_at(uint64_t frame)
    {
        pending.clear();
        from = decoded = frame;
        handed = 0;
        ended = length != 0 && frame >= length;
    }
};

// The read every compressed decoder has: samples from `pending`, refilled by `decode`
// (answers false at the stream's end or when the stream is damaged beyond going on).
template <class Decode> int32_t read_samples(Timeline& t, float* out, int32_t count, Decode decode)
{
    if (!t.opened || out == nullptr || count <= 0)
        return 0;
    size_t done = 0;
    while (done < size_t(count)) {
        if (t.pending.left() == 0) {
            if (t.ended)
                break;
            // What a failing decode still gave is handed out before the end.
            if (!decode())
                t.ended = true;
            continue;
        }
        done += t.pending.take(out + done, size_t(count) - done);
    }
    t.handed += done;
    return int32_t(done);
}

// The frame a seek to `ms` goes to, or the stream's end when that lies past it.
inline uint64_t seek_target(const Timeline& t, uint32_t ms)
{
    uint64_t frame = frame_at_ms(ms, t.format.rate);
    return t.length != 0 ? std::min(frame, t.length) : frame;
}

inline int32_t answer_info(Timeline& t, int32_t key, int32_t sample_format)
{
    return zdecoder::answer_info(t.format, key, sample_format,
        [&]() { return t.opened ? ms_of_frames(t.position(), t.format.rate) : 0; });
}

} // namespace codec

namespace codec {

// The entry points every compressed decoder shares, over its State: a Timeline `t`,
// bool decode() (more samples into t.pending; false at the end), bool seek_to(frame)
// (the library at `frame`, after t.restart_at; false when it cannot get there) and
// int32_t sample_format().
template <class State> struct Entries {
    static State& state(DecoderObject* object) { return *zplugin::state_of<State>(object); }

    static int32_t read(DecoderObject* object, float* out, int32_t count)
    {
        State& s = state(object);
        return read_samples(s.t, out, count, [&] { return s.decode(); });
    }

    // Always 1; a stream that cannot be moved to the target plays no further.
    static int32_t seek(DecoderObject* object, uint32_t ms)
    {
        State& s = state(object);
        if (!s.t.opened)
            return 1;
        uint64_t frame = seek_target(s.t, ms);
        s.t.restart_at(frame);
        if (!s.t.ended && !s.seek_to(frame))
            s.t.ended = true;
        return 1;
    }

    static int32_t get_info(DecoderObject* object, int32_t key)
    {
        State& s = state(object);
        return answer_info(s.t, key, s.sample_format());
    }

    static void destroy(DecoderObject* object) { zplugin::delete_decoder<State>(object); }

    static DecoderObject* create(decltype(DecoderObject::open) open, int32_t format_id)
    {
        return zplugin::new_decoder<State>(
            { zdecoder::author, open, seek, read, destroy, get_info, format_id, 0 });
    }
};

} // namespace codec
