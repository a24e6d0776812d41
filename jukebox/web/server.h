// The owner's page served by libmicrohttpd on threads of its own, one a connection,
// within connection limits and time-outs: a slow or hostile client holds only its own
// thread. On an address other than localhost it serves HTTPS only.
#pragma once

#include <memory>
#include <string>

#include "bridge.h"

struct WebConfig {
    std::string listen; // ADDRESS:PORT; empty: the default
    std::string certificate_file, key_file; // empty: the state folder's own
    std::string state_folder; // the password's hash, the certificate
    std::string page_folder = "web"; // index.html and the rest
};

inline constexpr unsigned MaxConnections = 64;
inline constexpr unsigned MaxConnectionsPerAddress = 8;
inline constexpr unsigned IdleSeconds = 10;

class WebServer {
public:
    // Listening when it returns; nothing, with `why`, when it cannot.
    static std::unique_ptr<WebServer> Start(
        const WebConfig& config, WebBridge& bridge, std::string& why);
    // Closes the bridge (every wait ends) and waits for the server's threads.
    ~WebServer();

    // "http://127.0.0.1:8080/" or "https://...".
    std::string Url() const;
    // Of the certificate served; empty over plain HTTP.
    std::string Fingerprint() const;

    struct State;

private:
    explicit WebServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
