// The owner's page's server, its sessions and its certificate live in a module of their
// own (orvex-web.so beside the program) with libmicrohttpd, gnutls and libsodium, loaded
// only when the page is on or one of its options is run: a jukebox with the page off
// does not carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server.h"
#include "tls.h"

struct WebModule {
    uint32_t size; // sizeof(WebModule) of the build that made it: another build is refused
    // WebServer::Start; the server is stopped through `stop` alone.
    WebServer* (*start)(const WebConfig& config, WebBridge& bridge, std::string& why);
    void (*stop)(WebServer* server);
    std::string (*url)(const WebServer& server);
    std::string (*fingerprint)(const WebServer& server);
    std::string (*hash_password)(const std::string& password);
    std::optional<Certificate> (*load_certificate)(const std::string& certificate_file,
        const std::string& key_file, const std::string& state_folder, std::string& why);
};

inline constexpr const char* WebModuleFile = "orvex-web.so";
inline constexpr const char* WebModuleEntry = "orvex_web_module";

extern "C" const WebModule* orvex_web_module();
