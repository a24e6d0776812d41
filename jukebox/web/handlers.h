// The owner's page's requests and answers. No page but the login without a session;
// every change is a POST carrying the session's CSRF token, checked before its body is
// read, then handed to the window thread through the bridge. Runs on the server's
// threads; a handler may wait (a password's hash, the window thread's answer), each wait
// bounded.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "auth.h"
#include "bridge.h"
#include "http.h"

inline constexpr const char* SessionCookie = "orvex_session";
inline constexpr std::chrono::milliseconds CommandTimeout { 1000 };
inline constexpr std::chrono::milliseconds KeepAliveEvery { 5000 };
inline constexpr size_t MaxCoverBytes = 8 * 1024 * 1024;

// The page's files by name (index.html, login.html, app.js, login.js, style.css).
using WebFiles = std::map<std::string, std::string>;
// Reads the page's files from `folder`; nothing, with `why`, when one is missing.
std::optional<WebFiles> LoadWebFiles(const std::string& folder, std::string& why);

class WebApp {
public:
    WebApp(WebBridge& bridge, std::string state_folder, WebFiles files, std::string fingerprint,
        std::function<Clock::time_point()> clock = Clock::now);

    Response Handle(const Request& request);
    // The live stream of a session that Handle answered with `event_stream`: blocks until
    // the state changes (the next event) or KeepAliveEvery passes (a comment); nothing
    // when the stream must end (the session ended, the server stops). `seen` is the
    // version last sent.
    std::optional<std::string> NextEvent(const Request& request, uint64_t& seen);

    LoginThrottle& Throttle() { return throttle_; }

private:
    Response Route(const Request& request);
    Response Login(const Request& request);
    Response Change(const Request& request, const Session& session);
    Response Command(const WebCommand& command);
    Response File(const std::string& name, const std::string& type);
    Response Cover(const Request& request);
    Response Report();
    std::optional<Session> SessionOf(const Request& request);
    // The password's hash as stored now; nothing when none is set.
    std::optional<std::string> StoredPassword();
    std::string StateJson(const WebSnapshot& snapshot, uint64_t version, const std::string& csrf);
    std::string LibraryJson(const WebSnapshot& snapshot);

    WebBridge& bridge_;
    std::string state_folder_;
    WebFiles files_;
    std::string fingerprint_;
    std::function<Clock::time_point()> clock_;
    Sessions sessions_;
    LoginThrottle throttle_;
};
