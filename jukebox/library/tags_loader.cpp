// The program's ReadSongTags and ReadEmbeddedPicture: through the tags module, loaded at
// the first call. Without it every song reads as untagged, said once on stderr.
#include <iostream>
#include <mutex>

#include "files/module_file.h"
#include "tags_module.h"

namespace {

const TagsModule* Module()
{
    static std::once_flag once;
    static const TagsModule* loaded = nullptr;
    std::call_once(once, [] {
        std::string why;
        auto entry = reinterpret_cast<const TagsModule* (*)()>(
            LoadModuleEntry(TagsModuleFile, TagsModuleEntry, why));
        const TagsModule* entries = entry ? entry() : nullptr;
        if (entries != nullptr && entries->size != sizeof(TagsModule)) {
            entries = nullptr;
            why = std::string(TagsModuleFile) + ": not this build's module";
        }
        if (entries == nullptr)
            std::cerr << "songs' tags: " << why << " (songs read as untagged)\n";
        loaded = entries;
    });
    return loaded;
}

} // namespace

bool ReadSongTags(const std::string& LocalPath, SongTags& Tags)
{
    Tags = {};
    const TagsModule* module = Module();
    return module != nullptr && module->read_song_tags(LocalPath, Tags);
}

bool ReadEmbeddedPicture(const std::string& LocalPath, std::string& Bytes)
{
    const TagsModule* module = Module();
    return module != nullptr && module->read_embedded_picture(LocalPath, Bytes);
}
