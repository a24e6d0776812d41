// The notify socket's protocol written directly: one datagram per state to the unix
// socket named by NOTIFY_SOCKET (a leading '@' names an abstract one). libsystemd would
// be linked for nothing else.
#include "watchdog.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Notifier {
    int socket = -1;
    sockaddr_un address {};
    socklen_t length = 0;
    Clock::duration interval {}; // zero: no pings asked for
    Clock::time_point last_ping {};
    bool ready = false;

    Notifier()
    {
        const char* path = std::getenv("NOTIFY_SOCKET");
        if (!path || !*path || (path[0] != '/' && path[0] != '@'))
            return;
        size_t size = std::strlen(path);
        if (size >= sizeof(address.sun_path)) {
            std::fprintf(stderr, "orvex: NOTIFY_SOCKET too long, systemd is not told\n");
            return;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path, size);
        if (path[0] == '@')
            address.sun_path[0] = '\0';
        length = socklen_t(offsetof(sockaddr_un, sun_path) + size);
        socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // WATCHDOG_PID is not asked: started through xinit or cage (the drop-ins), it
        // names that program, and the drop-in lets every process of the unit notify.
        const char* usec = std::getenv("WATCHDOG_USEC");
        if (usec) {
            long long micros = std::strtoll(usec, nullptr, 10);
            if (micros > 0)
                interval = std::chrono::microseconds(micros / 2);
        }
    }

    void send(const char* state)
    {
        if (socket < 0)
            return;
        if (sendto(socket, state, std::strlen(state), MSG_NOSIGNAL,
                reinterpret_cast<const sockaddr*>(&address), length)
            < 0) {
            static bool said = false;
            if (!said)
                std::perror("orvex: notifying systemd");
            said = true;
        }
    }
};

Notifier& notifier()
{
    static Notifier one;
    return one;
}

} // namespace

void WatchdogReady()
{
    Notifier& n = notifier();
    if (n.ready)
        return;
    n.ready = true;
    n.send("READY=1");
    n.last_ping = Clock::now();
}

void WatchdogPing()
{
    Notifier& n = notifier();
    if (n.interval == Clock::duration::zero())
        return;
    Clock::time_point now = Clock::now();
    if (now - n.last_ping < n.interval)
        return;
    n.last_ping = now;
    n.send("WATCHDOG=1");
}
