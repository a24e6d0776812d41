// The owner's page's module, loaded on first use from the program's own folder.
#pragma once

#include <memory>
#include <string>

#include "module.h"

// The module's entries; null, with `why`, when it cannot be loaded.
const WebModule* LoadWebModule(std::string& why);

struct StopWebServer {
    const WebModule* module;
    void operator()(WebServer* server) const { module->stop(server); }
};
using WebServerHandle = std::unique_ptr<WebServer, StopWebServer>;
