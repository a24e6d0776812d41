// The owner's page's command-line options and where its files are kept.
#pragma once

#include <optional>
#include <string>

#include "server.h"
#include "settings.h"

// $XDG_STATE_HOME/orvex, else ~/.local/state/orvex: the password's hash and the
// certificate, only the owner's.
std::string StateFolder();
WebConfig WebConfigOf(const Settings& settings);

// `--set-web-password` (read from the terminal without echo, or one line from a pipe;
// its hash stored in the state folder) and `--web-fingerprint` (the SHA-256 fingerprint
// of the page's certificate, made when there is none yet): the exit status. Nothing for
// any other command line.
std::optional<int> RunWebOption(int argc, char** argv);
