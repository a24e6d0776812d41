// The songs' tags through TagLib live in a module of their own (orvex-tags.so beside the
// program), loaded at the first tag or embedded picture read: a jukebox that names its
// cards from folder names does not carry TagLib.
#pragma once

#include <cstdint>
#include <string>

#include "tags.h"

struct TagsModule {
    uint32_t size; // sizeof(TagsModule) of the build that made it: another build is refused
    bool (*read_song_tags)(const std::string& LocalPath, SongTags& Tags);
    bool (*read_embedded_picture)(const std::string& LocalPath, std::string& Bytes);
};

inline constexpr const char* TagsModuleFile = "orvex-tags.so";
inline constexpr const char* TagsModuleEntry = "orvex_tags_module";

extern "C" const TagsModule* orvex_tags_module();
