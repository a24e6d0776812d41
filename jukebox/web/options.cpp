/*
 * Carries out the two web command-line options and works out the folder and settings the server
 * shares with them. RunWebOption picks the option; each one loads the web module only when it
 * needs hashing or a certificate, and returns an exit status. Messages for people go to stderr.
 */
#include "options.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <termios.h>
#include <unistd.h>

#include "auth.h"
#include "listen.h"
#include "module_loader.h"
#include "state_file.h"

namespace {

// Global because a signal handler gets no context; it is filled before the handlers are installed.
termios SavedTerminal;

// Ends with _exit, since a signal handler may not run the ordinary exit handlers and stream
// flushes.
void RestoreTerminal(int)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    _exit(130);
}

// One line from the terminal with its echo off (Ctrl-C puts it back), or from a pipe.
std::optional<std::string> ReadSecretLine(const char* prompt)
{
    const bool terminal = isatty(STDIN_FILENO);
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        if (tcgetattr(STDIN_FILENO, &SavedTerminal) != 0)
            return std::nullopt;
        termios quiet = SavedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON;
        // The handlers go in before the echo goes off, so an interrupt in between cannot leave the
        // terminal silent.
        std::signal(SIGINT, RestoreTerminal);
        std::signal(SIGTERM, RestoreTerminal);
        // TCSAFLUSH also drops what was typed before the prompt, so stray keys do not become part
        // of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::fprintf(stderr, "\n");
    }
    if (!read)
        return std::nullopt;
    // getline removes only the newline; a piped "secret\r\n" would otherwise keep its carriage
    // return in the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

int SetPassword()
{
    const auto password = ReadSecretLine("New password for the owner's page: ");
    if (!password) {
        std::cerr << "no password given; nothing changed\n";
        return 1;
    }
    if (password->size() < MinPasswordLength) {
        std::cerr << "the password needs at least " << MinPasswordLength
                  << " characters; nothing changed\n";
        return 1;
    }
    // Only a terminal is asked twice, since a typing error is invisible there; a pipe supplies one
    // line.
    if (isatty(STDIN_FILENO)) {
        const auto again = ReadSecretLine("The same again: ");
        if (!again || *again != *password) {
            std::cerr << "the two differ; nothing changed\n";
            return 1;
        }
    }
    std::string why;
    const WebModule* module = LoadWebModule(why);
    if (module == nullptr) {
        std::cerr << "cannot store the password: " << why << "\n";
        return 1;
    }
    const std::string hash = module->hash_password(*password);
    const std::string folder = StateFolder();
    if (folder.empty()) {
        std::cerr << "no state folder: neither XDG_STATE_HOME nor HOME is set\n";
        return 1;
    }
    // The steps run left to right and stop at the first failure: nothing is written without a hash
    // and a folder. An empty `why` is reported as failed hashing.
    if (hash.empty() || !MakePrivateFolder(folder, why)
        || !WritePrivateFile(folder + "/" + PasswordFileName, hash + "\n", why)) {
        std::cerr << "cannot store the password: " << (why.empty() ? "hashing failed" : why)
                  << "\n";
        return 1;
    }
    std::cerr << "The owner's page's password is set (its hash is in " << folder << "/"
              << PasswordFileName << ").\n";
    return 0;
}

int PrintFingerprint()
{
    const Settings settings = ReadSettings(SettingsPath(), std::cerr);
    const WebConfig config = WebConfigOf(settings);
    std::string why;
    const WebModule* module = LoadWebModule(why);
    const auto certificate = module == nullptr ? std::nullopt
                                               : module->load_certificate(config.certificate_file,
                                                   config.key_file, config.state_folder, why);
    if (!certificate) {
        std::cerr << "no certificate: " << why << "\n";
        return 1;
    }
    // The fingerprint alone goes to stdout, so a script can capture it without the note below.
    std::cout << certificate->fingerprint << "\n";
    const auto address = ParseListenAddress(settings.web_listen);
    if (address && address->loopback)
        std::cerr << "(web_listen = " << settings.web_listen
                  << " is this machine only: the page is served there over plain HTTP)\n";
    return 0;
}

} // namespace

std::string StateFolder()
{
    // "/s/orvex/q" gives "/s/orvex". An empty path stays empty, which SetPassword reports as a
    // missing state folder.
    const std::string state = StatePath(); // the queue's state file lies there too
    return state.substr(0, state.rfind('/'));
}

WebConfig WebConfigOf(const Settings& settings)
{
    // page_folder is not set here and keeps its default from WebConfig.
    WebConfig config;
    config.listen = settings.web_listen;
    config.certificate_file = settings.web_cert;
    config.key_file = settings.web_key;
    config.state_folder = StateFolder();
    return config;
}

std::optional<int> RunWebOption(int argc, char** argv)
{
    // Exactly one argument is accepted; with a second one neither option is recognised and the
    // caller goes on.
    if (argc != 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--set-web-password") == 0)
        return SetPassword();
    if (std::strcmp(argv[1], "--web-fingerprint") == 0)
        return PrintFingerprint();
    return std::nullopt;
}
