/*
 * Turns the web_listen text into a socket address ready to bind. The text is split into host and
 * port, the port is read strictly, and inet_pton then fills the socket. No name is looked up, so a
 * host name other than localhost is refused.
 */
#include "listen.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <netinet/in.h>

std::optional<ListenAddress> ParseListenAddress(const std::string& text)
{
    ListenAddress address;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        // For "[::1]:8080" close is 4, which gives the host "::1" and the port "8080".
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, whose port could not be told
        // apart: "::1:8080" is refused.
        if (colon == std::string::npos || text.find(':') != colon)
            return std::nullopt;
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    unsigned number = 0;
    auto [at, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    // from_chars stops at the first character that is no digit, so "80x" is caught by `at` falling
    // short of the end.
    if (port.empty() || error != std::errc() || at != port.data() + port.size() || number == 0
        || number > 65535)
        return std::nullopt;
    address.port = static_cast<uint16_t>(number);

    const std::string host = address.host == "localhost" ? "127.0.0.1" : address.host;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.socket);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.socket);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        address.length = sizeof(sockaddr_in);
        address.loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else if (text[0] == '[' && inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        address.length = sizeof(sockaddr_in6);
        address.loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    } else {
        return std::nullopt;
    }
    return address;
}
