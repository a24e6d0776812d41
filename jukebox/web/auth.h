// Who may use the owner's page: the password's slow salted hash (libsodium's Argon2id
// crypto_pwhash_str), random session tokens with their CSRF tokens, and failed logins
// slowed per address. Every class here is safe to use from any server thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "private_files.h"

using Clock = std::chrono::steady_clock;

inline constexpr const char* PasswordFileName = "web-password";
inline constexpr size_t MinPasswordLength = 8;

// The hash of a password as crypto_pwhash_str writes it; empty when libsodium failed.
std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& hash, const std::string& password);
// Compares secrets in time that does not depend on where they differ.
bool ConstantTimeEqual(const std::string& a, const std::string& b);
// 32 random bytes as 64 hexadecimal digits.
std::string RandomToken();

struct Session {
    std::string token; // the cookie's value
    std::string csrf; // what every change must carry
    Clock::time_point expires;
    std::string password; // the stored hash it was opened with: a new password ends it
};

class Sessions {
public:
    static constexpr std::chrono::hours Lifetime { 12 };
    static constexpr size_t MaxSessions = 16; // the oldest goes first

    Session Create(Clock::time_point now, const std::string& password);
    std::optional<Session> Find(const std::string& token, Clock::time_point now);
    void Remove(const std::string& token);

private:
    std::mutex lock_;
    std::map<std::string, Session> sessions_;
};

class LoginThrottle {
public:
    static constexpr std::chrono::seconds MaxDelay { 60 };
    static constexpr std::chrono::hours Memory { 1 }; // a quiet address is forgiven
    static constexpr size_t MaxAddresses = 4096;

    // How long the address must still wait before it may try again; zero when it may now.
    Clock::duration Wait(const std::string& client, Clock::time_point now);
    // A wrong password: the next try waits 1 s, then 2, 4, ... up to MaxDelay.
    void Failed(const std::string& client, Clock::time_point now);
    void Succeeded(const std::string& client);

private:
    struct Record {
        int failures = 0;
        Clock::time_point next_try, last_failure;
    };
    std::mutex lock_;
    std::map<std::string, Record> records_;
};
