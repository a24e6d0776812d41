#include "covers.h"

#include <algorithm>
#include <list>
#include <unordered_map>

#include "OrvexJukebox.h"
#include "file_stamp.h"
#include "freeimage.h"
#include "tags.h"
#include "win32_files.h"

namespace {

struct KeptCover {
    std::string path;
    FileStamp stamp;
    bool loaded = false;
    HBITMAP square = nullptr;
    size_t bytes = 0;
};

// Most recently drawn first.
std::list<KeptCover> Kept;
std::unordered_map<std::string, std::list<KeptCover>::iterator> KeptByPath;
size_t KeptBytes = 0;
size_t Bound = CoverCacheLimit;

// The format a picture's content shows; its name only where the content says nothing
// (a PNG named .jpg is a PNG).
FREE_IMAGE_FORMAT FormatOf(const std::string& path)
{
    FREE_IMAGE_FORMAT format
        = FreeImage_GetFileType ? FreeImage_GetFileType(path.c_str(), 0) : FIF_UNKNOWN;
    return format != FIF_UNKNOWN ? format : FreeImage_GetFIFFromFilename(path.c_str());
}

// A JPEG is decoded at 1/2, 1/4 or 1/8 of its size where the square still keeps at least
// AlbumSize pixels: much less work, and pictures too large for a bitmap can be shown.
template <class Load> PFIBITMAP LoadReduced(FREE_IMAGE_FORMAT format, Load load)
{
    int flags = 0;
    if (format == FIF_JPEG) {
        if (PFIBITMAP header = load(FIF_LOAD_NOPIXELS)) {
            uint64_t width = FreeImage_GetWidth(header), height = FreeImage_GetHeight(header);
            FreeImage_Unload(header);
            uint64_t side = std::min(width, height);
            // The decoder picks its scale from the width alone.
            if (side > uint64_t(AlbumSize)) {
                uint64_t wanted = (uint64_t(AlbumSize) * width + side - 1) / side;
                if (wanted < width)
                    flags = static_cast<int>(std::min<uint64_t>(wanted, 0xFFFF)) << JpegSizeShift;
            }
        }
    }
    return load(flags);
}

PFIBITMAP LoadFile(const std::string& path)
{
    const FREE_IMAGE_FORMAT format = FormatOf(path);
    return LoadReduced(
        format, [&](int flags) { return FreeImage_Load(format, path.c_str(), flags); });
}

// The picture embedded in a song; null when it holds none or it cannot be decoded.
PFIBITMAP LoadEmbedded(const std::string& song)
{
    std::string bytes;
    if (FreeImage_OpenMemory == nullptr
        || !ReadEmbeddedPicture(orvex_local_path(song.c_str()), bytes) || bytes.size() > UINT32_MAX)
        return nullptr;
    BYTE* data = reinterpret_cast<BYTE*>(bytes.data());
    const DWORD size = static_cast<DWORD>(bytes.size());
    FIMEMORY* memory = FreeImage_OpenMemory(data, size);
    if (memory == nullptr)
        return nullptr;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
    FreeImage_CloseMemory(memory);
    if (format == FIF_UNKNOWN)
        return nullptr;
    // Each load reads its stream from the start.
    return LoadReduced(format, [&](int flags) -> PFIBITMAP {
        FIMEMORY* stream = FreeImage_OpenMemory(data, size);
        if (stream == nullptr)
            return nullptr;
        PFIBITMAP picture = FreeImage_LoadFromMemory(format, stream, flags);
        FreeImage_CloseMemory(stream);
        return picture;
    });
}

HBITMAP DeviceBitmap(PFIBITMAP picture)
{
    return CreateDIBitmap(nullptr, FreeImage_GetInfoHeader(picture), CBM_INIT,
        FreeImage_GetBits(picture), FreeImage_GetInfo(picture), DIB_RGB_COLORS);
}

// The top-left square of the picture scaled to AlbumSize; null when no bitmap can hold it.
HBITMAP MakeSquare(PFIBITMAP picture)
{
    int width = static_cast<int>(FreeImage_GetWidth(picture));
    int height = static_cast<int>(FreeImage_GetHeight(picture));
    int side = std::min(width, height);
    if (side <= 0)
        return nullptr;
    PFIBITMAP cut = width == height ? picture : FreeImage_Copy(picture, 0, 0, side, side);
    if (cut == nullptr)
        return nullptr;
    HBITMAP image = DeviceBitmap(cut);
    if (image == nullptr && side > AlbumSize) {
        // Still larger than a bitmap may be: the library scales it down first.
        if (PFIBITMAP small = FreeImage_Rescale(cut, AlbumSize, AlbumSize, FILTER_BOX)) {
            image = DeviceBitmap(small);
            side = AlbumSize;
            FreeImage_Unload(small);
        }
    }
    if (cut != picture)
        FreeImage_Unload(cut);
    if (image == nullptr)
        return nullptr;
    HDC from = CreateCompatibleDC(nullptr);
    HDC to = CreateCompatibleDC(nullptr);
    HBITMAP square = CreateCompatibleBitmap(to, AlbumSize, AlbumSize);
    SelectObject(from, image);
    SelectObject(to, square);
    SetStretchBltMode(from, HALFTONE);
    SetStretchBltMode(to, HALFTONE);
    StretchBlt(to, 0, 0, AlbumSize, AlbumSize, from, 0, 0, side, side, SRCCOPY);
    DeleteDC(from);
    DeleteDC(to);
    DeleteObject(image);
    return square;
}

void Drop(std::list<KeptCover>::iterator cover)
{
    if (cover->square)
        DeleteObject(cover->square);
    KeptBytes -= cover->bytes;
    KeptByPath.erase(cover->path);
    Kept.erase(cover);
}

} // namespace

namespace {

// The square kept for Key while the file at Path keeps its stamp, else made by Load.
template <class Load>
bool KeptSquare(const std::string& Key, const std::string& Path, HBITMAP& Square, Load load)
{
    Square = nullptr;
    FileStamp stamp;
    bool stamped = StampOf(Path, stamp);
    auto known = KeptByPath.find(Key);
    if (known != KeptByPath.end()) {
        if (stamped && known->second->stamp == stamp) {
            Kept.splice(Kept.begin(), Kept, known->second);
            Square = Kept.front().square;
            return Kept.front().loaded;
        }
        Drop(known->second);
    }

    // A file that is gone cannot be loaded.
    if (!stamped)
        return false;
    PFIBITMAP picture = load();
    // 16 bits a channel: no device bitmap holds them.
    if (picture != nullptr && FreeImage_ConvertTo32Bits != nullptr
        && FreeImage_GetBPP(picture) > 32) {
        if (PFIBITMAP converted = FreeImage_ConvertTo32Bits(picture)) {
            FreeImage_Unload(picture);
            picture = converted;
        }
    }
    if (picture != nullptr) {
        Square = MakeSquare(picture);
        FreeImage_Unload(picture);
    }
    KeptCover cover { Key, stamp, picture != nullptr, Square,
        sizeof(KeptCover) + Key.size() * 2
            + (Square ? size_t(AlbumSize) * AlbumSize * sizeof(uint32_t) : 0) };
    KeptBytes += cover.bytes;
    Kept.push_front(std::move(cover));
    KeptByPath[Key] = Kept.begin();
    while (KeptBytes > Bound && Kept.size() > 1)
        Drop(std::prev(Kept.end()));
    return picture != nullptr;
}

} // namespace

bool CoverSquare(const std::string& Path, HBITMAP& Square)
{
    return KeptSquare(Path, Path, Square, [&] { return LoadFile(Path); });
}

bool EmbeddedCoverSquare(const std::string& SongPath, HBITMAP& Square)
{
    // No file's path holds a line end: the song's picture has a key of its own.
    return KeptSquare(SongPath + "\n", SongPath, Square, [&] { return LoadEmbedded(SongPath); });
}

size_t CoverCacheBytes()
{
    return KeptBytes;
}

void ForgetCovers()
{
    while (!Kept.empty())
        Drop(Kept.begin());
}

void SetCoverCacheBound(size_t Bytes)
{
    Bound = Bytes;
}
