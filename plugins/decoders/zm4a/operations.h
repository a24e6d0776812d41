// What the M4A plug-in and its FFmpeg part agree on. The plug-in makes the objects; the
// FFmpeg part, a library of its own loaded on the first open, owns each object's state
// from that open on and answers its operations.
#pragma once

#include "zskeleton.h"

namespace zm4a {

struct Operations {
    // Makes the object's state (the object comes without one) and opens the stream; 0 on
    // failure, when only release may follow.
    decltype(DecoderObject::open) open;
    decltype(DecoderObject::seek) seek;
    decltype(DecoderObject::read) read;
    decltype(DecoderObject::get_info) get_info;
    // Frees the object's state, if it has one; the record stays the plug-in's.
    void(ZPLUGIN_CALL* release)(DecoderObject* object);
};

// The FFmpeg part's one export, named so in its version script: its operations, reading
// streams through the host's callbacks the plug-in was given.
using EntryFn = const Operations*(ZPLUGIN_CALL*)(const zplugin::HostStream* host);
inline constexpr const char* entry_name = "zm4a_operations";

// Where the FFmpeg part lies, from the plug-in's folder: a folder of its own, as the host
// loads every library directly in addons/ as a plug-in.
inline constexpr const char* part_path = "zm4a/zm4a-ffmpeg.so";

} // namespace zm4a
