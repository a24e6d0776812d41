// libmpg123 set up once, the same way for every reader of the same files: the host's own
// decoder, and a program that measures them (the jukebox's loudness).
#pragma once

#include <mpg123.h>

#include <mutex>

// Each program and library has its own copy (internal linkage): a program that exports
// its symbols must not lend the host its own.
namespace zerl::mp3 {
namespace {

    // A new handle (the caller's, for mpg123_delete), or null: 32-bit float output with the
    // encoder's delay and padding removed, no messages, and damaged data (a hole of zeros,
    // a cut) skipped to the next frame however far it lies, as `mpg123 --resync-limit -1`.
    inline mpg123_handle* new_handle()
    {
        static std::once_flag once;
        static int initialised = MPG123_ERR;
        std::call_once(once, [] { initialised = mpg123_init(); });
        if (initialised != MPG123_OK)
            return nullptr;
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        if (handle == nullptr)
            return nullptr;
        mpg123_param(
            handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
        mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0);
        return handle;
    }

    // After mpg123_open*: the stream's rate and channel count, its format then kept for the
    // whole stream. False when it has none or gives no float samples.
    inline bool fix_format(mpg123_handle* handle, long& rate, int& channels)
    {
        int encoding = 0;
        if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32)
            return false;
        mpg123_format_none(handle);
        mpg123_format(handle, rate, channels, MPG123_ENC_FLOAT_32);
        return true;
    }

    // Whether the decoder was set afresh since last asked: at the first frame, and when it
    // took up the stream again after data it could not read.
    inline bool fresh_decoder(mpg123_handle* handle)
    {
        long fresh = 0;
        double unused = 0;
        return mpg123_getstate(handle, MPG123_FRESH_DECODER, &fresh, &unused) == MPG123_OK
            && fresh != 0;
    }

} // namespace
} // namespace zerl::mp3
