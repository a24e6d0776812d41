// The jukebox program from its start to its first frame on the screen, and what it holds
// in memory then, by each way of presenting: the default (a child asks whether OpenGL
// runs on a GPU), the window's surface asked for (no OpenGL anywhere: the limit) and SDL's
// renderer asked for (OpenGL in the process, llvmpipe without a GPU). The first frame is
// the READY=1 the program sends to a notify socket of ours. Needs a display:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bench/platform/first_frame_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A folder to run in, with one album, and the socket the program tells.
struct Stage {
    fs::path root = fs::temp_directory_path() / ("orvex-first-frame-" + std::to_string(getpid()));
    int socket = -1;
    Stage()
    {
        fs::remove_all(root);
        fs::path album = root / "drive" / "Music" / "01 - Artist - Album";
        fs::create_directories(album);
        fs::create_directories(root / "run");
        std::ofstream(album / "01 - Song.mp3") << "";
        for (const char* part : { "addons", "digital-7 (mono).ttf", "skin5.bmp" })
            fs::create_symlink(fs::path(ORVEX_BUILD_DIR) / part, root / "run" / part);
        socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root / "notify").c_str());
        bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Stage()
    {
        close(socket);
        fs::remove_all(root);
    }
};

// Resident kilobytes of a process, 0 when unreadable.
double resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6);
    return 0;
}

void first_frame(benchmark::State& state, const char* present)
{
    if (!std::getenv("DISPLAY"))
        return state.SkipWithError("no display");
    Stage stage;
    double resident = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            if (chdir((stage.root / "run").c_str()) != 0)
                _exit(126);
            setenv("HOME", stage.root.c_str(), 1);
            setenv("ORVEX_DRIVE_C", (stage.root / "drive").c_str(), 1);
            setenv("ZERL_OUTPUT", "null", 1);
            setenv("NOTIFY_SOCKET", (stage.root / "notify").c_str(), 1);
            setenv("ORVEX_PRESENT", present, 1);
            if (FILE* quiet = std::freopen("/dev/null", "w", stderr); !quiet)
                _exit(126);
            execl(ORVEX_BUILD_DIR "/OrvexJukebox", "OrvexJukebox", nullptr);
            _exit(127);
        }
        pollfd ready { stage.socket, POLLIN, 0 };
        char text[64] = {};
        bool shown
            = poll(&ready, 1, 30000) == 1 && recv(stage.socket, text, sizeof text - 1, 0) > 0;
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        resident = resident_kb(child);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        if (!shown || std::string(text) != "READY=1")
            return state.SkipWithError("no first frame within 30 s");
        state.SetIterationTime(seconds.count());
    }
    state.counters["rss_MB"] = resident / 1024;
}

} // namespace

BENCHMARK_CAPTURE(first_frame, default_probed, "")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(first_frame, surface_limit, "surface")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(first_frame, renderer_in_process, "renderer")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

BENCHMARK_MAIN();
