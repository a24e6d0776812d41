#include "music_library.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "OrvexJukebox.h"
#include "code_width.h"
#include "jukebase.h"
#include "notices.h"
#include "song_kinds.h"
#include "watcher.h"

namespace {

// [window thread]
std::shared_ptr<const LibraryScan> Shown = std::make_shared<LibraryScan>();
std::unique_ptr<TagCache> Tags; // with names = tags
std::unique_ptr<LibraryWatcher> Watcher;
// Reads a folder that cannot be watched again, once a song changed.
std::thread Rescanner;
std::atomic<bool> Rescanning { false };
// A scan made on the watcher's thread, waiting for the window thread.
std::mutex PendingLock;
std::shared_ptr<const LibraryScan> Pending;

// Every song there is, or (`settle`) those not written in the last second. A scan that
// takes every song is one asked for at once (start-up, 0000): a copy under way then is
// seen by the watcher when it goes on.
std::shared_ptr<const LibraryScan> Scan(bool settle)
{
    auto scan = std::make_shared<LibraryScan>(
        ScanLibrary(MusicPath, Tags.get(), settle ? FileTimeNow() : 0, MaxAlbums));
    if (Tags)
        Tags->Save();
    // A song still being copied is looked at again once it may have finished.
    if (scan->settling && Watcher && Watcher->Watching())
        Watcher->Poke();
    return scan;
}

// [watcher thread]
void Rescan()
{
    std::shared_ptr<const LibraryScan> scan = Scan(true);
    {
        std::lock_guard guard(PendingLock);
        Pending = scan;
    }
    PostMessageA(HWindow, WM_LIBRARY_CHANGED, 0, 0);
}

const Album* Find(const LibraryScan& scan, const std::string& folder)
{
    for (const Album& album : scan.albums)
        if (album.folder == folder)
            return &album;
    return nullptr;
}

// [window thread]
void Show(std::shared_ptr<const LibraryScan> scan)
{
    // Queued songs keep the files they were chosen from; codes typed from now on name
    // what the cards show.
    Shown = std::move(scan);
    if (!DList)
        DList = std::make_unique<StringList>();
    DList->Clear();
    for (const Album& album : Shown->albums) {
        DList->Add(album.folder);
        NumTracks[DList->Count()] = static_cast<int32_t>(album.names.songs.size());
    }
    // The cards shown stay within the albums there are.
    const int32_t last_first = std::max<int32_t>(1, DList->Count() - 2);
    if (CurrentAlbumNum > last_first)
        CurrentAlbumNum = last_first;
}

} // namespace

void StartLibrary(const Settings& Chosen)
{
    // A watcher of an earlier start scans with what is replaced here: it ends first.
    StopLibrary();
    SetSongExtensions(ChosenSongExtensions(Chosen.songs, PlayableExtensions(), std::cerr));
    SetAlbumDigits(Chosen.album_digits);
    Tags = Chosen.names_from_tags ? std::make_unique<TagCache>(TagCachePath()) : nullptr;
    // Watched before the first scan: a change under way is not missed.
    Watcher = std::make_unique<LibraryWatcher>(orvex_map_path(MusicPath.c_str()), Rescan);
    if (!Watcher->Watching())
        std::cerr << "orvex: the music folder " << orvex_map_path(MusicPath.c_str())
                  << " cannot be watched: it is read again at each song change\n";
    Show(Scan(false));
}

void StopLibrary()
{
    Watcher.reset();
    if (Rescanner.joinable())
        Rescanner.join();
}

void TakeLibraryScan()
{
    std::shared_ptr<const LibraryScan> scan;
    {
        std::lock_guard guard(PendingLock);
        scan.swap(Pending);
    }
    if (!scan)
        return;
    Show(std::move(scan));
    ReportLibrary();
    InvalidateRect(HWindow, nullptr, FALSE);
}

void ScanUnwatchedLibrary()
{
    if ((Watcher && Watcher->Watching()) || Rescanning.exchange(true))
        return;
    // A network folder may take long to read: not on the window thread.
    if (Rescanner.joinable())
        Rescanner.join();
    Rescanner = std::thread([] {
        Rescan();
        Rescanning = false;
    });
}

void ScanLibraryNow(bool settle)
{
    Show(Scan(settle));
    ReportLibrary();
    InvalidateRect(HWindow, nullptr, FALSE);
}

const Album* ShownAlbum(int32_t n)
{
    return n >= 1 && size_t(n) <= Shown->albums.size() ? &Shown->albums[n - 1] : nullptr;
}

bool SongFileOf(int32_t album, int32_t track, std::string& folder, std::string& file)
{
    const Album* shown = ShownAlbum(album);
    if (shown == nullptr || track < 1 || size_t(track) > shown->names.songs.size())
        return false;
    folder = shown->folder;
    file = shown->names.songs[track - 1].file;
    return true;
}

SongNames SongNamesOf(const std::string& folder, const std::string& file)
{
    if (const Album* album = Find(*Shown, folder))
        for (const Track& song : album->names.songs)
            if (song.file == file)
                return { song.artist, album->names.title, song.title };
    return { GetArtistName(folder), GetAlbumName(folder), GetSongName(file) };
}
