#include "cover_art.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "OrvexJukebox.h"
#include "covers.h"
#include "file_stamp.h"
#include "music_library.h"
#include "problems.h"

namespace {

// A cover file as it is now: its path, size and time of last change.
using CoverFile = std::tuple<std::string, FileStamp>;

CoverFile CoverFileOf(const std::string& path)
{
    FileStamp stamp;
    StampOf(path, stamp);
    return { path, stamp };
}

// Covers that could not be loaded: each brings its message box once a run and is then
// passed over, until the file changes.
std::set<CoverFile> DamagedCovers;
// The paths of the covers of the paint under way that could not be loaded; their boxes
// come once the picture is on the screen.
std::vector<std::string> CoverErrors;

// True for a cover that failed before and has not changed since.
bool KnownDamaged(const std::string& path)
{
    return DamagedCovers.count(CoverFileOf(path)) > 0;
}

void CoverFailed(const std::string& path)
{
    DamagedCovers.insert(CoverFileOf(path));
    CoverErrors.push_back(path);
}

} // namespace

bool CoverErrorsWaiting()
{
    return !CoverErrors.empty();
}

void ShowCoverErrors()
{
    std::vector<std::string> paths;
    paths.swap(CoverErrors);
    for (const std::string& path : paths) {
        NoteWebProblem("damaged cover", orvex_local_path(path.c_str()));
        MessageBoxA(nullptr, "err", path.c_str(), MB_OK);
    }
}

// Draws the album's cover into its square.
Cover PaintCover(HDC HSDC, uint32_t X1, uint32_t Y1, int32_t Album)
{
    // A picture file, or the song whose picture it is.
    const CoverChoice& cover = ShownAlbum(Album)->cover;
    CPic = AlbumFolder(Album) + cover.name;
    if (KnownDamaged(CPic))
        return Cover::passed_over;
    HBITMAP Image = nullptr;
    const bool loaded = cover.from == CoverChoice::From::song ? EmbeddedCoverSquare(CPic, Image)
                                                              : CoverSquare(CPic, Image);
    if (!loaded) {
        CoverFailed(CPic);
        return Cover::failed;
    }
    if (Image == nullptr)
        return Cover::drawn;
    HDC source = CreateCompatibleDC(HSDC);
    SelectObject(source, Image);
    BitBlt(HSDC, X1 + 20, Y1 + 8, AlbumSize, AlbumSize, source, 0, 0, SRCCOPY);
    DeleteDC(source);
    return Cover::drawn;
}
