// The address the owner's page listens on, `web_listen = ADDRESS:PORT`: an IPv4 address,
// an IPv6 one in brackets, or localhost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/socket.h>

struct ListenAddress {
    std::string host; // as written, without brackets
    uint16_t port = 0;
    sockaddr_storage socket {};
    socklen_t length = 0;
    // Only this machine can reach it: served over plain HTTP. Anything else is HTTPS only.
    bool loopback = false;
};

inline constexpr const char* DefaultListen = "127.0.0.1:8080";

std::optional<ListenAddress> ParseListenAddress(const std::string& text);
