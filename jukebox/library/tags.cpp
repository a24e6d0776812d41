/*
 * Reads names, numbers and pictures from song files through TagLib, opening the file anew for each
 * call. ReadSongTags and ReadEmbeddedPicture both go through PictureOf, so the picture flag and
 * the bytes handed out follow the same rules. PictureOf tells the format by the class of the
 * opened file and collects the pictures from where that format keeps them; for all but MP4, Choose
 * then picks one.
 */
#include "tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <cstdlib>
#include <optional>

namespace {

// A damaged file is an ordinary case here: TagLib's notes on stderr say nothing to staff.
class Quiet : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override { }
};

void SilenceTagLib()
{
    // Function statics are set up once, even with several threads calling. The listener comes
    // first because TagLib keeps the pointer to it.
    static Quiet quiet;
    static const bool set = (TagLib::setDebugListener(&quiet), true);
    (void)set;
}

std::string Text(const TagLib::String& text)
{
    // The argument true asks for UTF-8; without it characters beyond Latin-1 would be lost.
    return text.to8Bit(true);
}

// "3/12" is 3; a number that cannot be one is none.
int32_t Number(const TagLib::String& text)
{
    // strtol stops at the first character that is no digit and gives 0 where there is no number;
    // "10000" and "-1" end as 0 too.
    const long n = std::strtol(text.toCString(), nullptr, 10);
    return n > 0 && n < 10000 ? static_cast<int32_t>(n) : 0;
}

std::string First(const TagLib::PropertyMap& properties, const char* key)
{
    auto found = properties.find(key);
    return found == properties.end() || found->second.isEmpty() ? std::string()
                                                                : Text(found->second.front());
}

// The two overloads give Choose one way to reach the bytes of either picture class.
TagLib::ByteVector Data(const TagLib::ID3v2::AttachedPictureFrame* picture)
{
    return picture->picture();
}

TagLib::ByteVector Data(const TagLib::FLAC::Picture* picture)
{
    return picture->data();
}

// The front cover of a list of pictures, else the first.
template <class Picture, class Front>
std::optional<TagLib::ByteVector> Choose(const TagLib::List<Picture*>& pictures, Front is_front)
{
    // An empty picture marked as front cover is passed over, so the second loop can still find one
    // with data.
    for (Picture* picture : pictures)
        if (is_front(picture) && !Data(picture).isEmpty())
            return Data(picture);
    for (Picture* picture : pictures)
        if (!Data(picture).isEmpty())
            return Data(picture);
    return std::nullopt;
}

std::optional<TagLib::ByteVector> FlacPicture(const TagLib::List<TagLib::FLAC::Picture*>& list)
{
    return Choose(list,
        [](TagLib::FLAC::Picture* p) { return p->type() == TagLib::FLAC::Picture::FrontCover; });
}

std::optional<TagLib::ByteVector> PictureOf(TagLib::File* file)
{
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        if (!mpeg->hasID3v2Tag())
            return std::nullopt;
        TagLib::List<TagLib::ID3v2::AttachedPictureFrame*> frames;
        // A frame listed under this name need not be of the picture class, so each is checked by
        // the cast. The list holds plain pointers to frames that the tag still owns.
        for (TagLib::ID3v2::Frame* frame : mpeg->ID3v2Tag()->frameList("APIC"))
            if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                frames.append(picture);
        return Choose(frames, [](TagLib::ID3v2::AttachedPictureFrame* p) {
            return p->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover;
        });
    }
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        // The file's own picture blocks come first; those inside its Xiph comment are used only
        // when the blocks give nothing.
        if (auto picture = FlacPicture(flac->pictureList()))
            return picture;
        return flac->xiphComment() ? FlacPicture(flac->xiphComment()->pictureList()) : std::nullopt;
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        if (!mp4->tag() || !mp4->tag()->contains("covr"))
            return std::nullopt;
        // The cover type is not consulted here: the first one with data is taken.
        for (const TagLib::MP4::CoverArt& art : mp4->tag()->item("covr").toCoverArtList())
            if (!art.data().isEmpty())
                return art.data();
        return std::nullopt;
    }
    // These Ogg formats share one comment class, so only the way to it differs. A file of any
    // other class leaves the pointer null and has no picture.
    TagLib::Ogg::XiphComment* comment = nullptr;
    if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file))
        comment = vorbis->tag();
    else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file))
        comment = opus->tag();
    else if (auto* oggflac = dynamic_cast<TagLib::Ogg::FLAC::File*>(file))
        comment = oggflac->tag();
    return comment ? FlacPicture(comment->pictureList()) : std::nullopt;
}

} // namespace

bool ReadSongTags(const std::string& LocalPath, SongTags& Tags)
{
    SilenceTagLib();
    Tags = {};
    // The argument false skips audio properties such as length and bit rate, which are not used
    // here.
    TagLib::FileRef ref(LocalPath.c_str(), false);
    if (ref.isNull() || ref.tag() == nullptr)
        return false;
    const TagLib::Tag* tag = ref.tag();
    Tags.artist = Text(tag->artist());
    Tags.album = Text(tag->album());
    Tags.title = Text(tag->title());
    // TagLib's track number is unsigned, so only the upper limit needs a test; 10000 and above
    // become 0, as in Number.
    Tags.track = tag->track() < 10000 ? static_cast<int32_t>(tag->track()) : 0;
    const TagLib::PropertyMap properties = ref.file()->properties();
    Tags.album_artist = First(properties, "ALBUMARTIST");
    // First returns UTF-8 bytes, so the encoding is named when they are turned back into a TagLib
    // string.
    Tags.disc = Number(TagLib::String(First(properties, "DISCNUMBER"), TagLib::String::UTF8));
    Tags.picture = PictureOf(ref.file()).has_value();
    return true;
}

bool ReadEmbeddedPicture(const std::string& LocalPath, std::string& Bytes)
{
    SilenceTagLib();
    Bytes.clear();
    TagLib::FileRef ref(LocalPath.c_str(), false);
    if (ref.isNull())
        return false;
    std::optional<TagLib::ByteVector> picture = PictureOf(ref.file());
    if (!picture)
        return false;
    // The size is passed along because picture data may hold zero bytes.
    Bytes.assign(picture->data(), picture->size());
    return true;
}
