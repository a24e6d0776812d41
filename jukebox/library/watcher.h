// The music folder watched (inotify) for albums and songs added, removed or renamed. Its
// thread reports a change once the folder has been quiet for a while, so that a copy
// under way is reported when it finishes (and at least every few seconds while it goes
// on); the scan that follows leaves out songs still being written.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

// The quiet after the last change before it is reported, and the longest a change waits
// while others keep coming.
inline constexpr std::chrono::milliseconds WatchQuiet { 1100 };
inline constexpr std::chrono::milliseconds WatchLongest { 3000 };

// False for a folder whose changes the kernel cannot see, made on another machine (NFS,
// SMB/CIFS, FUSE, 9p and other network file systems), or that is not there.
bool FolderWatchable(const std::string& LocalFolder);

class LibraryWatcher {
public:
    // Watches LocalFolder and its sub-folders; Changed runs on the watcher's own thread.
    // A folder that is missing is looked for again every second, and reported when it
    // comes.
    LibraryWatcher(std::string LocalFolder, std::function<void()> Changed);
    ~LibraryWatcher();
    LibraryWatcher(const LibraryWatcher&) = delete;
    LibraryWatcher& operator=(const LibraryWatcher&) = delete;

    // False when the folder cannot be watched: the library is then scanned again at each
    // song change instead.
    bool Watching() const { return watching_; }
    // Reports a change once the quiet has passed, as if one had been seen: for a scan that
    // left out a song still being written. [any thread]
    void Poke();

private:
    void Run(std::promise<void>& started);

    std::string folder_;
    std::function<void()> changed_;
    int inotify_ = -1;
    int wake_ = -1; // an eventfd: a poke, or the end of the thread
    std::atomic<bool> watching_ { false };
    std::atomic<bool> ending_ { false };
    std::thread thread_;
};
