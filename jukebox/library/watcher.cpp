/*
 * Turns inotify events on the music folder and its direct sub-folders into single, delayed calls
 * of a callback. The constructor opens an inotify descriptor and an eventfd, then starts one
 * thread that polls both. Events and pokes only move two time stamps; the callback runs when those
 * say that the folder has been quiet, or that the first change has waited long enough. The eventfd
 * also wakes the thread for its end, which the destructor waits for before it closes either
 * descriptor.
 */
#include "watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <unordered_map>

namespace {

constexpr uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

using Clock = std::chrono::steady_clock;

} // namespace

bool FolderWatchable(const std::string& LocalFolder)
{
    struct statfs about { };
    if (statfs(LocalFolder.c_str(), &about) != 0)
        return false;
    switch (static_cast<uint64_t>(about.f_type)) {
    case 0x6969: // NFS
    case 0x517B: // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE (sshfs, rclone, ...)
    case 0x01021997: // 9p
    case 0x00C36400: // Ceph
    case 0x5346414F: // AFS
        return false;
    default:
        return true;
    }
}

LibraryWatcher::LibraryWatcher(std::string LocalFolder, std::function<void()> Changed)
    : folder_(std::move(LocalFolder))
    , changed_(std::move(Changed))
{
    // "/music/" becomes "/music", while a lone "/" stays as it is.
    while (folder_.size() > 1 && folder_.back() == '/')
        folder_.pop_back();
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || wake_ < 0)
        return;
    // Watching stays false for a folder on another machine; a missing one is looked for.
    struct stat st { };
    const bool there = stat(folder_.c_str(), &st) == 0;
    // FolderWatchable is false for a missing folder too, so presence is tested first: a missing
    // one must still get its thread, which looks for it.
    if (there && !FolderWatchable(folder_))
        return;
    watching_ = true;
    // The first watches are in place before the constructor returns: a change made after
    // it is never missed.
    std::promise<void> watching;
    std::future<void> started = watching.get_future();
    thread_ = std::thread([this, &watching] { Run(watching); });
    started.wait();
}

LibraryWatcher::~LibraryWatcher()
{
    if (thread_.joinable()) {
        // Set before the write: Run looks at the flag only after the eventfd has woken it.
        ending_ = true;
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (inotify_ >= 0)
        close(inotify_);
    if (wake_ >= 0)
        close(wake_);
}

void LibraryWatcher::Poke()
{
    const uint64_t one = 1;
    if (wake_ >= 0)
        (void)!write(wake_, &one, sizeof one);
}

void LibraryWatcher::Run(std::promise<void>& started)
{
    std::unordered_map<int, std::string> watched; // watch descriptor: folder
    int root = -1;
    auto watch = [&](const std::string& folder) {
        // A folder already watched gives its old descriptor again, so adding one twice does no
        // harm.
        const int wd = inotify_add_watch(inotify_, folder.c_str(), FolderEvents);
        if (wd >= 0)
            watched[wd] = folder;
        return wd;
    };
    // The music folder and its album folders; songs lie no deeper.
    auto watch_all = [&] {
        root = watch(folder_);
        if (root < 0)
            return false;
        // Listed after the root is watched: an album made meanwhile is found here, by its event,
        // or by both.
        if (DIR* dir = opendir(folder_.c_str())) {
            while (const dirent* item = readdir(dir)) {
                const std::string name = item->d_name;
                struct stat st { };
                if (name != "." && name != ".." && stat((folder_ + "/" + name).c_str(), &st) == 0
                    && S_ISDIR(st.st_mode))
                    watch(folder_ + "/" + name);
            }
            closedir(dir);
        }
        return true;
    };
    watch_all();
    started.set_value();

    std::optional<Clock::time_point> first, last;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        int wait_ms = root < 0 ? 1000 : -1;
        if (last) {
            const auto now = Clock::now();
            // Changes at 0, 1000 and 2000 ms: the quiet would end at 3100, but the first change
            // has waited its longest at 3000, so that is when the report is due. Rounding up keeps
            // poll from waking just before.
            const auto due = std::min(*last + WatchQuiet, *first + WatchLongest);
            wait_ms = due <= now
                ? 0
                : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        }
        pollfd fds[2] = { { inotify_, POLLIN, 0 }, { wake_, POLLIN, 0 } };
        const int ready = poll(fds, 2, wait_ms);
        if (ready < 0 && errno != EINTR)
            return;
        const auto now = Clock::now();
        if (fds[1].revents & POLLIN) {
            if (ending_)
                return;
            // Reading sets the counter back to zero; otherwise poll would return at once for ever.
            uint64_t pokes = 0;
            (void)!read(wake_, &pokes, sizeof pokes);
            if (!first)
                first = now;
            last = now;
        }
        if (fds[0].revents & POLLIN) {
            ssize_t n;
            while ((n = read(inotify_, buffer, sizeof buffer)) > 0) {
                for (char* at = buffer; at < buffer + n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    // len counts the name with its padding, so this reaches the next event
                    // whatever the name's length.
                    at += sizeof(inotify_event) + event->len;
                    if (event->mask & IN_IGNORED) {
                        if (event->wd == root)
                            root = -1; // the music folder went: look for it again
                        watched.erase(event->wd);
                    }
                    // An album folder made or moved in is watched from now on.
                    if (event->wd == root && (event->mask & IN_ISDIR)
                        && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0)
                        watch(folder_ + "/" + event->name);
                    if (!first)
                        first = now;
                    last = now;
                }
            }
        }
        // The loss itself is reported first; only then, with no change pending, is the folder
        // tried about once a second.
        if (root < 0 && !last && watch_all()) {
            first = last = now; // the music folder came (back)
        }
        if (last && (now >= *last + WatchQuiet || now >= *first + WatchLongest)) {
            first.reset();
            last.reset();
            // A poke made by the callback lands in the eventfd and starts a new wait.
            changed_();
        }
    }
}
