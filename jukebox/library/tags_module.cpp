/*
 * Hands the loading program one fixed table of two tag readers.
 */
#include "tags_module.h"

namespace {

const TagsModule Entries { sizeof(TagsModule), ReadSongTags, ReadEmbeddedPicture };

} // namespace

extern "C" __attribute__((visibility("default"))) const TagsModule* orvex_tags_module()
{
    return &Entries;
}
