// The owner's page's server over the fake window thread, for the browser test:
//   web_fake_jukebox LISTEN STATE_FOLDER PAGE_FOLDER [SONG_SECONDS]
// prints the page's address once it listens and runs until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "fake_window.h"
#include "server.h"

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LISTEN STATE_FOLDER PAGE_FOLDER [SONG_SECONDS]\n", argv[0]);
        return 2;
    }
    FakeWindow window(argc > 4 ? std::stod(argv[4]) : 3);
    WebConfig config;
    config.listen = argv[1];
    config.state_folder = argv[2];
    config.page_folder = argv[3];
    std::string why;
    auto server = WebServer::Start(config, window.Bridge(), why);
    if (!server) {
        std::fprintf(stderr, "the page cannot start: %s\n", why.c_str());
        return 1;
    }
    std::printf("%s %s\n", server->Url().c_str(), server->Fingerprint().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    return 0;
}
