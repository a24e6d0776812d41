// The program under a fake service manager: a notify socket of our own receives READY=1
// once the cards are shown and WATCHDOG=1 while the window thread runs, and nothing while
// the process is held.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct FakeManager {
    int socket = -1;
    fs::path path;

    explicit FakeManager(const fs::path& where)
        : path(where)
    {
        socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    }
    ~FakeManager() { close(socket); }

    // The datagrams received within the time given, each as its text.
    std::vector<std::string> Receive(std::chrono::milliseconds within)
    {
        std::vector<std::string> got;
        Clock::time_point end = Clock::now() + within;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return got;
            pollfd wait { socket, POLLIN, 0 };
            if (poll(&wait, 1, int(left.count())) <= 0)
                continue;
            char text[256];
            ssize_t size = recv(socket, text, sizeof text, 0);
            if (size > 0)
                got.emplace_back(text, size_t(size));
        }
    }

    // Waits for one datagram; empty when none came in time.
    std::string Next(std::chrono::milliseconds within)
    {
        pollfd wait { socket, POLLIN, 0 };
        if (poll(&wait, 1, int(within.count())) <= 0)
            return "";
        char text[256];
        ssize_t size = recv(socket, text, sizeof text, 0);
        return size > 0 ? std::string(text, size_t(size)) : "";
    }
};

size_t Count(const std::vector<std::string>& said, const std::string& what)
{
    return size_t(std::count(said.begin(), said.end(), what));
}

TEST(Watchdog, ReadyOnceShownThenPingsUntilHeld)
{
    fs::path root = fs::temp_directory_path() / ("orvex-watchdog-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::path run = root / "run", album = root / "drive" / "Music" / "01 - Artist - Album";
    fs::create_directories(run);
    fs::create_directories(album);
    std::ofstream(album / "01 - Song.mp3") << "";
    const fs::path build = ORVEX_BUILD_DIR;
    for (const char* part : { "addons", "digital-7 (mono).ttf", "skin5.bmp" })
        fs::create_symlink(build / part, run / part);
    FakeManager manager(root / "notify");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(run.c_str()) != 0)
            _exit(126);
        setenv("HOME", root.c_str(), 1);
        setenv("ORVEX_DRIVE_C", (root / "drive").c_str(), 1);
        setenv("ORVEX_PLATFORM", "headless", 1);
        setenv("ZERL_OUTPUT", "null", 1);
        setenv("NOTIFY_SOCKET", manager.path.c_str(), 1);
        // Pings asked for every half second; the window thread's tick comes each second.
        setenv("WATCHDOG_USEC", "1000000", 1);
        execl((build / "OrvexJukebox").c_str(), "OrvexJukebox", nullptr);
        _exit(127);
    }

    // A loaded machine with sanitizers may take a while to show the cards.
    EXPECT_EQ(manager.Next(std::chrono::seconds(30)), "READY=1");
    std::vector<std::string> running = manager.Receive(std::chrono::milliseconds(3500));
    EXPECT_GE(Count(running, "WATCHDOG=1"), 2u);
    EXPECT_EQ(Count(running, "READY=1"), 0u) << "READY=1 is said once";

    kill(child, SIGSTOP);
    manager.Receive(std::chrono::milliseconds(200)); // one already on its way
    std::vector<std::string> held = manager.Receive(std::chrono::milliseconds(3000));
    EXPECT_EQ(Count(held, "WATCHDOG=1"), 0u) << "pinged while held";

    kill(child, SIGCONT);
    std::vector<std::string> again = manager.Receive(std::chrono::milliseconds(3000));
    EXPECT_GE(Count(again, "WATCHDOG=1"), 1u) << "no pings once running again";

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    fs::remove_all(root);
}

} // namespace
