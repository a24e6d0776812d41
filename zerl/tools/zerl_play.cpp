// zerl-play [--addons DIR] FILE...: plays the files one after the other through the
// library, the way the jukebox does (create, play, arm the finish notification).
// Exits with 1 when a file could not be played, 2 for a bad command line.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "zerl.h"

namespace {

std::mutex lock;
std::condition_variable finished_cv;
PZSOURCE finished_source = nullptr;

void on_finish(PZSOURCE source)
{
    std::lock_guard guard(lock);
    finished_source = source;
    finished_cv.notify_all();
}

} // namespace

int main(int argc, char** argv)
{
    std::string addons = "addons";
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--addons") == 0 && i + 1 < argc)
            addons = argv[++i];
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "--addons") == 0) {
            std::fprintf(stderr, "usage: zerl-play [--addons DIR] FILE...\n");
            return 2;
        } else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: zerl-play [--addons DIR] FILE...\n");
        return 2;
    }
    if (zerl_init(addons.c_str()) == 0) {
        std::fprintf(stderr, "zerl-play: the sound output could not be started\n");
        return 1;
    }
    int status = 0;
    for (const char* file : files) {
        PZSOURCE source = zerl_source_create_from_file(file, 0);
        if (source == nullptr) {
            std::fprintf(stderr, "zerl-play: cannot play %s\n", file);
            status = 1;
            continue;
        }
        std::printf("playing %s\n", file);
        std::fflush(stdout);
        zerl_source_play(source, 0);
        zerl_source_set_finish_callback(source, on_finish);
        std::unique_lock held(lock);
        finished_cv.wait(held, [&] { return finished_source == source; });
        finished_source = nullptr;
        held.unlock();
        zerl_source_destroy(source);
    }
    zerl_shutdown();
    return status;
}
