// An arbitrary file played through the whole host: decoder choice (the library's MP3
// decoder and whichever decoder and effect plug-ins the build's addons folder holds),
// conversion, effects and mixing, into a fast null output. The first byte picks the
// file's extension, the rest is its content. Contract: a source that could be created
// plays to its end and notifies exactly once, or, cut at the budget, is destroyed
// without a notification.
//
// Each input returns only once its source's thread has ended: libFuzzer checks for leaks
// after every input, and blocks a thread still unwinding holds would count as leaked.
#include <dirent.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "zerl.h"

namespace fs = std::filesystem;

namespace {

// Where each input is written as a file: in memory where the system has such a folder,
// since a disk's file system costs more per input than the host does.
fs::path scratch_parent()
{
    std::error_code error;
    const fs::path memory = "/dev/shm";
    if (fs::is_directory(memory, error) && access(memory.c_str(), W_OK) == 0)
        return memory;
    return fs::temp_directory_path();
}

struct Scratch {
    fs::path dir = scratch_parent() / ("zerl-fuzz-" + std::to_string(getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch()
    {
        zerl_shutdown();
        fs::remove_all(dir);
    }
};

// The sound each input may play at most: the module decoder plays a song that never
// loops up to an hour, which takes minutes even at the null output's pace.
constexpr int32_t budget_ms = 20000;

std::mutex lock;
std::condition_variable finished_cv;
int finished = 0;

void on_finish(PZSOURCE)
{
    std::lock_guard guard(lock);
    ++finished;
    finished_cv.notify_all();
}

// The threads of the process now.
int thread_count()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// A hung decoder keeps its thread, which libFuzzer's -timeout then reports.
void wait_for_threads(int count)
{
    while (thread_count() > count)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch scratch;
    static bool started = [] {
        setenv("ZERL_OUTPUT", "null", 1);
        setenv("ZERL_OUTPUT_FAST", "1", 1);
        return zerl_init(ORVEX_ADDONS_DIR) == 1;
    }();
    if (!started || size == 0)
        return 0;
    static const char* const extensions[]
        = { "mp3", "wav", "au", "aif", "mod", "s3m", "xm", "it", "bin", "WAV" };
    const fs::path path = scratch.dir / (std::string("input.") + extensions[data[0] % 10]);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));

    const int threads = thread_count();
    PZSOURCE source = zerl_source_create_from_file(path.c_str(), 0);
    if (source == nullptr) {
        wait_for_threads(threads);
        return 0;
    }
    std::unique_lock held(lock);
    finished = 0;
    held.unlock();
    zerl_source_play(source, 0);
    zerl_source_set_finish_callback(source, on_finish);
    // A song past the budget is cut: it plays on as it began, and the fuzzer's time goes
    // to other inputs. What counts then is that destroy ends it without a notification.
    bool cut = false;
    held.lock();
    while (finished == 0 && !cut) {
        finished_cv.wait_for(held, std::chrono::milliseconds(20));
        held.unlock();
        int32_t position = 0;
        zerl_source_get_time(source, &position, nullptr);
        cut = position >= budget_ms;
        held.lock();
    }
    held.unlock();
    zerl_source_destroy(source);
    held.lock();
    const int notified = finished;
    held.unlock();
    if (notified > 1)
        std::abort();
    wait_for_threads(threads);
    held.lock();
    if (finished != notified)
        std::abort();
    return 0;
}
