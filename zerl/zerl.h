// zerl: the audio host library. Loads decoder and effect plug-ins, decodes files
// (MP3 itself, everything else through the plug-ins), converts them to float stereo
// 44100 Hz, runs the configured effects, mixes every playing source and outputs the sum
// on threads of its own.
//
// Results: every int32_t result is 1 for success and 0 for failure. Every operation on a
// source accepts a null or already destroyed source and answers 0.
//
// Threads: each source has a thread that decodes it ahead (decoder, conversion,
// effects); a mixer thread sums the playing sources and feeds the output; a notifier
// thread alone calls finish notifications. zerl_init and zerl_shutdown must not run at
// the same time as any other call; everything else may be called from any thread,
// including from inside a finish notification.
//
// A decoder that hangs: a decoder call (open, read, seek, or a read of its file) that
// has not returned within 5 s gives up its source, with a line on stderr. A playing
// source then ends and its notification is sent; every operation on it returns at once
// and the other sources play on. The stuck thread is left behind and frees what it
// holds if it ever returns.
//
// Signals: the library installs no signal handlers (SDL's are kept off).
//
// Output, chosen at zerl_init from the environment:
//   (unset)            SDL2 audio, float stereo 44100 Hz. With no device, or when it is
//                      lost, a line on stderr says so once and the sources play on
//                      silently in real time; the device is tried again every 2 s and
//                      when SDL reports one added. It is said back once it has played
//                      a quarter of a second; one that opens but fails at once (a full
//                      disk behind SDL's disk driver) stays one episode, said once, and
//                      is tried again after 4, 8, 16 s ... up to a minute.
//   ZERL_OUTPUT=null   silence at real-time pace.
//   ZERL_OUTPUT=wav:F  a 32-bit float stereo 44100 Hz WAV file F holding what would have
//                      been heard while sources played (stretches with nothing playing are
//                      left out). Its header is kept valid after every block written;
//                      into a pipe (wav:/dev/stdout) it gives the length as unknown
//                      (0xFFFFFFFF) and the data follows as it is mixed. A write that
//                      fails is said once on stderr, with the reason.
//   ZERL_OUTPUT_FAST=1 null and wav outputs run as fast as possible instead of in real time.
//
// Effects: the file "zerl.conf" in the plug-in folder lists the effects every source is
// run through, in order, one per line: `effect ID [INDEX=VALUE | NAME=VALUE]...`, a
// NAME being one zplugin.h gives an index ("level", the crossfeed level, is parameter 1);
// "#" starts a comment. None by default. The effects run as a source is mixed. The bass
// boost, which limits its own output to full scale, is given 12 dB of headroom (its
// sound unchanged to the bit where it stayed within full scale), so that a loud bass
// note is brought down by the mix's limiter instead of clipped.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZERL_BUILDING)
#define ZERL_API __attribute__((visibility("default")))
#else
#define ZERL_API
#endif

typedef struct zerl_source* PZSOURCE;

// The finish notification; receives the source that has played to its end.
typedef void (*PZFINISH)(PZSOURCE source);

// [main thread, once, before any source] Loads every "*.so" of `plugin_folder` (relative
// to the current directory; null means none), calls each one's zinstance with host value
// 1, reads "zerl.conf" and starts the output. Plug-ins that cannot be used are skipped
// with a line on stderr, also one whose zinstance has not returned within 5 s (it stays
// loaded, its call left running). A second call without zerl_shutdown in between does nothing and
// answers 1. Answers 0 only when the output threads cannot be started.
ZERL_API int32_t zerl_init(const char* plugin_folder);

// [main thread] Stops the mixer, lets the sound device play out what it holds (at most
// about 0.1 s), closes it, destroys the remaining sources, calls each creator's release
// and unloads the plug-ins (those a hung decoder still uses stay loaded). Safe to call
// twice or without zerl_init; zerl_init may be called again afterwards. Not from inside a
// finish notification (answers 0).
ZERL_API int32_t zerl_shutdown(void);

// [any thread] A new, stopped source for a file, or null when the library is not
// initialised, the file cannot be opened, is not a regular file, nothing decodes it or
// the decoder's open does not return within 5 s (zerl_last_error says which). The path
// is a local one, opened as it stands. `flags` is reserved: pass 0. Decoder choice: a
// file starting with an ID3 tag or an MPEG frame sync is decoded as MP3 by the library
// itself; otherwise each decoder
// plug-in is asked by the extension as written, then lower-cased, then by the first 4
// bytes; a candidate whose open fails is destroyed and the next one is tried; a file
// named ".mp3" (any case) that no plug-in took is decoded as MP3 last.
ZERL_API PZSOURCE zerl_source_create_from_file(const char* path, int32_t flags);

// [any thread] Why the last zerl_source_create_from_file of this thread returned null,
// as a short text ("No such file or directory", "not a regular file", "no decoder for
// this format", ...); valid until that thread's next create.
ZERL_API const char* zerl_last_error(void);

// [any thread] Starts or resumes playback at once, without blocking. `flags` is
// reserved: pass 0. Playing an already playing source does nothing and answers 1. A
// source that has played to its end (or was given up) has nothing left: answers 0.
ZERL_API int32_t zerl_source_play(PZSOURCE source, int32_t flags);

// [any thread] Arms (or, with null, disarms) the finish notification. It is called once,
// on the notifier thread, after the source's last sample has been handed to the output.
// Set on a source that has already played to its end and not yet notified, it is called
// then. From inside the notification the source may be destroyed and new sources created,
// started and armed.
ZERL_API int32_t zerl_source_set_finish_callback(PZSOURCE source, PZFINISH callback);

// [any thread] Stops playback, keeping the position. No finish notification for this
// source starts after this returns; a notification already running on another thread is
// waited for. A later zerl_source_play resumes, and the notification comes when the
// source then reaches its end. Stopping a source that has already ended only cancels a
// notification not yet begun; it stays ended.
ZERL_API int32_t zerl_source_stop(PZSOURCE source);

// [any thread] Stops the source as zerl_source_stop does and frees it; the handle is
// invalid afterwards, and no later source ever has the same handle. Returns at once,
// also while the source's decoder is busy (it is freed when its call returns). Allowed
// inside the source's own finish notification.
ZERL_API int32_t zerl_source_destroy(PZSOURCE source);

// [any thread] Names the stopped source that follows `source` without a gap: when
// `source` plays to its end, `next` starts at the very next output sample (no block of
// silence between), with its own gain already applied, and plays on as if started by
// zerl_source_play. Null clears the choice; a second call replaces it. Answers 0 when
// `source` has already played to its end (nothing is chained: the caller starts `next`
// itself) or `next` is not a valid stopped source (never played, or stopped), or is
// `source` itself. Playing, stopping or destroying `next` before the end unchains it, as
// does destroying `source`. The finish notification of `source` comes as without a
// chain: once, on the notifier thread, after its last sample has been handed to the
// output.
ZERL_API int32_t zerl_source_set_next(PZSOURCE source, PZSOURCE next);

// [any thread] The source that began at the sample where `ended` ended (its chosen
// next), or null when none did or `ended` is unknown; so a finish notification can tell
// which ended and which began.
ZERL_API PZSOURCE zerl_source_followed_by(PZSOURCE ended);

// [any thread] Moves a stopped or playing source to `position_ms` from its start (a
// position past the end: to the end), through its decoder's own seek (MP3: sample-exact);
// zerl_source_get_time then reports that position, and what is heard next comes from
// there. Waits for the source's thread to do it, at most until the watchdog gives up on
// the decoder. Answers 0 for a source that has played to its end or been given up, or
// whose decoder cannot seek.
ZERL_API int32_t zerl_source_seek(PZSOURCE source, int32_t position_ms);

// [any thread, after zerl_init] The lower-case file extensions, without dot and
// separated by single spaces ("mp3 wav au snd ..."), of the files the library itself or
// a loaded decoder plug-in takes by name: each decoder is asked, by create_by_extension,
// about every extension of a list of known audio ones. Empty before zerl_init; valid
// until zerl_shutdown.
ZERL_API const char* zerl_supported_extensions(void);

// [any thread] How far the source has played and how long it is, in milliseconds:
// `*position_ms` counts what has been handed to the output, `*length_ms` is the
// decoder's own measure of the whole, or -1 when it gives none. Either pointer may be
// null.
ZERL_API int32_t zerl_source_get_time(PZSOURCE source, int32_t* position_ms, int32_t* length_ms);

// [any thread] 1 when the watchdog has given up on the source's decoder, so that what it
// played was cut short; 0 while it decodes or when it ended as its file did.
ZERL_API int32_t zerl_source_given_up(PZSOURCE source);

// [any thread] The source's own level in dB (0 dB when made), applied as it is mixed,
// after its effects. It slides there along a linear ramp of ramp_ms milliseconds (0: at
// once), so a fade or a loudness correction is heard without a click. At or below -120
// dB the source is silent; it still plays on and ends as before.
ZERL_API int32_t zerl_source_set_gain(PZSOURCE source, float gain_db, int32_t ramp_ms);

// [any thread, after zerl_init] The level of the whole mix in dB (0 dB at zerl_init),
// reached along a 20 ms ramp, so a volume key is heard without zipper noise. After this
// gain a limiter keeps the mix within full scale (-1 to 1): a raised level or sources
// added up are brought down over a short ramp before the loud part (and back up over
// 0.1 s after it) rather than clipped; the mix passes it unchanged, to the bit, while it
// stays within full scale. Answers 0 before zerl_init.
ZERL_API int32_t zerl_set_master_gain(float gain_db);

// [any thread, after zerl_init] What the listener has had lately, so a player can tell
// dead air: *quiet_ms, the milliseconds since the output last took a block of the mix
// with a sample above -60 dBFS (judged before the master gain) while it reached
// somewhere, or -1 when none did since zerl_init; *has_device, 1 while the output reaches
// a sound device (or is a file or the null output), 0 while the device is missing or
// lost. Nothing playing counts as quiet. Either pointer may be null. Answers 0 before
// zerl_init.
ZERL_API int32_t zerl_output_heard(int32_t* quiet_ms, int32_t* has_device);

// [main thread, after zerl_init, before any source exists] Adds one effect after those of
// "zerl.conf", written as a line of that file ("effect 22 level=5"). Problems are
// reported on stderr as for the file. Answers 0 when the line names no effect a plug-in
// offers; a parameter that is not understood is left out.
ZERL_API int32_t zerl_add_effect(const char* setting);

// [any thread, also while a plug-in's zinstance runs] The host functions decoder
// plug-ins call: "stream_read", "stream_seek" and "stream_tell" with the signatures of
// zplugin.h; null for any other name. The callbacks answer 0 (read) or -1 (seek, tell)
// for an unknown handle, a null buffer, or a negative size or count.
ZERL_API void* zerl_address_get(const char* name);

#ifdef __cplusplus
} // extern "C"
#endif
