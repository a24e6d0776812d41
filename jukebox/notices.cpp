#include "notices.h"

#include <cstdio>
#include <filesystem>

#include "OrvexJukebox.h"
#include "win32_files.h"

namespace {

std::string Where(const char* name)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(orvex_map_path(name), error);
    return error ? orvex_map_path(name) : path.lexically_normal().string();
}

bool FolderReadable(const std::string& folder)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// The two lines of the notice; empty while there are albums.
std::string NoticeTitle, NoticePath;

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
    NoticeTitle.clear();
    NoticePath.clear();
    if (DList && DList->Count() > 0)
        return;
    std::string folder = Where(MusicPath.c_str());
    bool readable = FolderReadable(MusicPath);
    NoticeTitle = readable ? "No albums found" : "No albums: the music folder is missing";
    NoticePath = "Music folder: " + folder;
    std::fprintf(stderr, "orvex: no albums: %s (%s) %s\n", MusicPath.c_str(), folder.c_str(),
        readable ? "holds no album folders" : "does not exist or cannot be read");
}

void PaintLibraryNotice(HDC HSDC)
{
    if (NoticeTitle.empty() || (DList && DList->Count() > 0))
        return;
    // Over the middle card's area, across all three.
    RECT box { 102, 420, 922, 530 };
    FillRect(HSDC, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SetBkMode(HSDC, TRANSPARENT);
    SetTextColor(HSDC, RGB(255, 255, 0));
    SelectObject(HSDC, HFont_T2);
    TextOutA(HSDC, 122, 436, NoticeTitle.c_str(), static_cast<int>(NoticeTitle.size()));
    SetTextColor(HSDC, RGB(255, 255, 255));
    SelectObject(HSDC, HFont_T3);
    TextOutA(HSDC, 122, 488, NoticePath.c_str(), static_cast<int>(NoticePath.size()));
}
