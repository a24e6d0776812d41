/*
 * Gives the program one constant table of functions, reached through a single C symbol.
 */
#include "module.h"

#include "auth.h"

namespace {

WebServer* Start(const WebConfig& config, WebBridge& bridge, std::string& why)
{
    // Ownership passes to the caller as a raw pointer; Stop deletes it, so the server is made and
    // destroyed inside the module.
    return WebServer::Start(config, bridge, why).release();
}

void Stop(WebServer* server)
{
    delete server;
}

std::string Url(const WebServer& server)
{
    return server.Url();
}

std::string Fingerprint(const WebServer& server)
{
    return server.Fingerprint();
}

const WebModule Entries {
    sizeof(WebModule),
    Start,
    Stop,
    Url,
    Fingerprint,
    HashPassword,
    LoadCertificate,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const WebModule* orvex_web_module()
{
    return &Entries;
}
