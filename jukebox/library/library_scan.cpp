/*
 * Walks the music folder's sub-folders once and builds an Album for each, taking song and picture
 * names from a single directory search before names and cover are worked out. With a TagCache, the
 * stamp found in the listing is passed along to look up each song's tags; without one, names alone
 * are used. The caller passes the time in, and songs written close to it are left out and flagged.
 */
#include "library_scan.h"

#include <chrono>

#include "jukebase.h"

uint64_t FileTimeNow()
{
    using namespace std::chrono;
    constexpr uint64_t seconds_1601_to_1970 = 11644473600;
    const auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    // Seconds become 100 ns steps by multiplying by 10,000,000, nanoseconds by dividing by 100.
    return seconds_1601_to_1970 * 10'000'000 + static_cast<uint64_t>(since_1970.count()) / 100;
}

namespace {

const std::vector<std::string> CoverFiles { "jpg" };

bool StillWritten(const FileStamp& stamp, uint64_t now)
{
    // With now at 100,000,000, a stamp of 95,000,000 is still being written and one of 90,000,000
    // is settled. The second bound lets through a stamp a second or more ahead of now, which would
    // otherwise keep its song out until that time came.
    return now != 0 && stamp.written + SettleTicks > now && stamp.written < now + SettleTicks;
}

} // namespace

LibraryScan ScanLibrary(const std::string& MusicPath, TagCache* Tags, uint64_t Now, size_t Limit)
{
    LibraryScan scan;
    std::unique_ptr<StringList> folders;
    ListDirectories(folders, MusicPath, 0);
    const std::vector<std::string>& pictureKinds = Tags ? PictureExtensions() : CoverFiles;
    std::vector<std::string> files;
    std::vector<SongTags> tags;
    std::string path;
    for (const std::string& folder : *folders) {
        if (scan.albums.size() >= Limit)
            break;
        Album& album = scan.albums.emplace_back();
        album.folder = folder;
        files.clear();
        tags.clear();
        const std::string dir = MusicPath + folder + "\\";
        WIN32_FIND_DATAA entry;
        // Names with an extension: the search then looks no closer at "." and "..".
        HANDLE search = FindFirstFileA((dir + "*?.?*").c_str(), &entry);
        // A folder where the search finds nothing stays in the list as an album without songs.
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (entry.cFileName[0] == '.'
                    || (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
                    continue;
                const bool folder_entry = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
                if (HasExtension(entry.cFileName, SongExtensions())) {
                    const FileStamp stamp = StampOfEntry(entry);
                    if (!folder_entry && StillWritten(stamp, Now)) {
                        scan.settling = true;
                        continue;
                    }
                    files.push_back(entry.cFileName);
                    // Entry i of tags belongs to entry i of files; a folder named like a song gets
                    // empty tags to keep them in step.
                    if (Tags) {
                        path.assign(dir).append(entry.cFileName);
                        tags.push_back(folder_entry ? SongTags {} : Tags->TagsOf(path, stamp));
                    }
                } else if (HasExtension(entry.cFileName, pictureKinds)) {
                    album.pictures.push_back(entry.cFileName);
                }
            } while (FindNextFileA(search, &entry));
            FindClose(search);
        }
        if (Tags) {
            album.names = NamesFromTags(folder, files, tags);
            album.cover = ChooseCover(album.pictures, album.names);
        } else {
            album.names = NamesFromFolder(folder, files);
            if (!album.pictures.empty())
                album.cover = { CoverChoice::From::file, album.pictures.front() };
        }
    }
    return scan;
}
