/*
 * Tells the staff when music or a file is missing, on stderr and in a box drawn over the cards.
 * ReportLibrary judges the scan's result and fills the three notice lines; the painting draws
 * them, and an empty title means no notice. MusicGone remembers whether the folder could be read
 * at the last look, so WatchMusicFolder acts only when that changes, and goes back to
 * ReportLibrary once the folder returns.
 */
#include "notices.h"

#include <cstdio>
#include <filesystem>

#include "OrvexJukebox.h"
#include "song_kinds.h"
#include "win32_files.h"

namespace {

std::string Where(const char* name)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(orvex_map_path(name), error);
    // Normalised as text alone, so ".." is resolved even for a path that does not exist.
    return error ? orvex_map_path(name) : path.lexically_normal().string();
}

// The folder name must end in a separator: "Music" would search for Music* beside the folder
// instead of looking inside it.
bool FolderReadable(const std::string& folder)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// The lines of the notice; empty while there are songs.
std::string NoticeTitle, NoticeKinds, NoticePath;

// Albums are numbered from 1. DList must be set, which ReportLibrary tests before it calls this.
bool AnySong()
{
    for (int32_t n = 1; n <= DList->Count(); ++n)
        if (TracksOf(n) > 0)
            return true;
    return false;
}

// "24 .flac, 3 .m4a"; empty when the albums hold no playable file of another kind.
std::string OtherKindsFound()
{
    std::string text;
    for (const KindCount& kind : OtherSongKinds(MusicPath, *DList, PlayableExtensions()))
        text += (text.empty() ? "" : ", ") + std::to_string(kind.files) + " ." + kind.extension;
    return text;
}

// The music folder as the last look found it.
bool MusicGone = false;

} // namespace

void ReportMissing(const char* What, const char* Name, const char* Consequence)
{
    std::fprintf(stderr, "orvex: %s \"%s\" not found: looked for %s; %s\n", What, Name,
        Where(Name).c_str(), Consequence);
}

bool PluginFolderFound(const char* Folder)
{
    return FolderReadable(std::string(Folder) + "\\");
}

void ReportLibrary()
{
    // Set before any early return, as WatchMusicFolder compares its next look with it.
    MusicGone = !FolderReadable(MusicPath);
    NoticeTitle.clear();
    NoticeKinds.clear();
    NoticePath.clear();
    std::string folder = Where(MusicPath.c_str());
    if (DList && DList->Count() > 0) {
        // The lines were cleared above, so returning here takes an old notice away.
        if (AnySong())
            return;
        // Albums without a song of the kinds chosen: say what else they hold.
        const std::string others = OtherKindsFound();
        // Albums that hold nothing playable of another kind either give no notice and no line on
        // stderr.
        if (others.empty())
            return;
        NoticeTitle = "No songs found";
        NoticeKinds = "Found " + others + " files: songs = all in orvex.conf lists them";
        NoticePath = "Music folder: " + folder;
        std::fprintf(stderr,
            "orvex: no songs: %s (%s) holds %s files; songs = all in orvex.conf lists them\n",
            MusicPath.c_str(), folder.c_str(), others.c_str());
        return;
    }
    bool readable = FolderReadable(MusicPath);
    NoticeTitle = readable ? "No albums found" : "No albums: the music folder is missing";
    NoticePath = "Music folder: " + folder;
    std::fprintf(stderr, "orvex: no albums: %s (%s) %s\n", MusicPath.c_str(), folder.c_str(),
        readable ? "holds no album folders" : "does not exist or cannot be read");
}

void WatchMusicFolder()
{
    const bool readable = FolderReadable(MusicPath);
    if (readable == !MusicGone)
        return;
    MusicGone = !readable;
    if (MusicGone) {
        // Taken away while the jukebox runs (a drive unplugged): said until it is back.
        NoticeTitle = "The music folder is missing";
        NoticeKinds.clear();
        NoticePath = "Music folder: " + Where(MusicPath.c_str());
        std::fprintf(stderr, "orvex: the music folder %s (%s) is gone\n", MusicPath.c_str(),
            Where(MusicPath.c_str()).c_str());
    } else {
        std::fprintf(stderr, "orvex: the music folder %s is back\n", MusicPath.c_str());
        // Judged afresh from the list as it stands: with songs in it, this clears the notice.
        ReportLibrary();
    }
    InvalidateRect(HWindow, nullptr, FALSE);
}

void PaintLibraryNotice(HDC HSDC)
{
    if (NoticeTitle.empty())
        return;
    // Over the middle card's area, across all three.
    RECT box { 102, 420, 922, NoticeKinds.empty() ? 530 : 556 };
    FillRect(HSDC, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(HSDC, TRANSPARENT);
    SetTextColor(HSDC, RGB(255, 255, 0));
    SelectObject(HSDC, HFont_T2);
    TextOutA(HSDC, 122, 436, NoticeTitle.c_str(), static_cast<int>(NoticeTitle.size()));
    SetTextColor(HSDC, RGB(255, 255, 255));
    SelectObject(HSDC, HFont_T3);
    // With the kinds line the path moves from 488 to 514, and the box is 26 taller to hold it.
    int32_t y = 488;
    if (!NoticeKinds.empty()) {
        TextOutA(HSDC, 122, y, NoticeKinds.c_str(), static_cast<int>(NoticeKinds.size()));
        y += 26;
    }
    TextOutA(HSDC, 122, y, NoticePath.c_str(), static_cast<int>(NoticePath.size()));
}
