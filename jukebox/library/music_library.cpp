#include "music_library.h"

#include <iostream>
#include <memory>
#include <mutex>

#include "OrvexJukebox.h"
#include "code_width.h"
#include "notices.h"
#include "owner.h"
#include "queue.h"
#include "song_kinds.h"
#include "watcher.h"

namespace {

// Replaced on the window thread with the queue's lock held; read there, and by the
// notifier thread with that lock.
std::shared_ptr<const LibraryScan> Shown = std::make_shared<LibraryScan>();
std::unique_ptr<TagCache> Tags; // with names = tags
std::unique_ptr<LibraryWatcher> Watcher;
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

// A queued code of the scan shown, as a code of the new one: the same file. One whose file
// is gone, or that no code can name, becomes an entry that cannot be played, which shows
// its mark when its turn comes.
std::string Remapped(const std::string& code, const LibraryScan& before, const LibraryScan& after)
{
    const std::string gone = code.starts_with("gone ") ? code : "gone " + code;
    int32_t album = 0, track = 0;
    if (!ReadCode(code, album, track) || album < 1 || size_t(album) > before.albums.size()
        || track < 1 || size_t(track) > before.albums[album - 1].names.songs.size())
        return gone;
    const Album& was = before.albums[album - 1];
    const std::string& file = was.names.songs[track - 1].file;
    for (size_t a = 0; a < after.albums.size() && int32_t(a) < MaxAlbumCode(); ++a) {
        if (after.albums[a].folder != was.folder)
            continue;
        const std::vector<Song>& songs = after.albums[a].names.songs;
        for (size_t t = 0; t < songs.size() && t < 99; ++t)
            if (songs[t].file == file)
                return CodeOf(int32_t(a) + 1, int32_t(t) + 1);
    }
    return gone;
}

// [window thread]
void Show(std::shared_ptr<const LibraryScan> scan)
{
    {
        std::lock_guard guard(QueueLockOf());
        if (Playlist) {
            auto queued = std::make_unique<StringList>();
            for (const std::string& code : *Playlist)
                queued->Add(Remapped(code, *Shown, *scan));
            Playlist = std::move(queued);
        }
        Shown = std::move(scan);
        if (!DList)
            DList = std::make_unique<StringList>();
        DList->Clear();
        for (const Album& album : Shown->albums) {
            DList->Add(album.folder);
            NumTracks[DList->Count()] = static_cast<int32_t>(album.names.songs.size());
        }
    }
    // The cards shown stay within the albums there are.
    const int32_t last_first = std::max<int32_t>(1, DList->Count() - 2);
    if (CurrentAlbumNum > last_first)
        CurrentAlbumNum = last_first;
}

} // namespace

void StartLibrary()
{
    SetSongExtensions(ChosenSongExtensions(Owner.songs, PlayableExtensions(), std::cerr));
    SetAlbumDigits(Owner.album_digits);
    Tags = Owner.names_from_tags ? std::make_unique<TagCache>(TagCachePath()) : nullptr;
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
    if (!Watcher || !Watcher->Watching())
        ScanLibraryNow(true);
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
        for (const Song& song : album->names.songs)
            if (song.file == file)
                return { song.artist, album->names.title, song.title };
    return { GetArtistName(folder), GetAlbumName(folder), GetSongName(file) };
}
