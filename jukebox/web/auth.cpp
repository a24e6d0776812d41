/*
 * Hashes and checks the owner's password, makes random tokens, and keeps two tables in memory: the
 * open sessions and the failed logins per client. A session is entered by Create, looked up by
 * Find until it expires, and taken out by Remove; Wait is to be asked before a password is
 * checked, and Failed or Succeeded told the result. Times are passed in by the caller, so the
 * tables never read a clock themselves. Each table has its own lock and a size limit, and neither
 * is written to disk.
 */
#include "auth.h"

#include <cstring>
#include <mutex>
#include <sodium.h>

namespace {

bool SodiumReady()
{
    // Run once, at the first call, even when several threads arrive together. sodium_init gives 0
    // the first time and 1 when the library was ready already, so only a negative result is a
    // failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// One hash at a time: each takes 64 MiB, and a flood of logins must not take more.
std::mutex HashLock;

std::string Hex(const unsigned char* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // High half first: the byte 0xA7 becomes "a7".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

} // namespace

std::string HashPassword(const std::string& password)
{
    if (!SodiumReady())
        return {};
    char hash[crypto_pwhash_STRBYTES];
    std::lock_guard guard(HashLock);
    // The text written holds the salt and the cost limits along with the hash, which is why
    // VerifyPassword needs nothing but that text.
    if (crypto_pwhash_str(hash, password.data(), password.size(),
            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return {};
    return hash;
}

bool VerifyPassword(const std::string& hash, const std::string& password)
{
    // A hash that fills the whole buffer is refused too: the zeros after the copied bytes end the
    // text that libsodium reads.
    if (!SodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    char stored[crypto_pwhash_STRBYTES] = {};
    std::memcpy(stored, hash.data(), hash.size());
    std::lock_guard guard(HashLock);
    return crypto_pwhash_str_verify(stored, password.data(), password.size()) == 0;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b)
{
    // Two empty texts do not count as equal, so a missing token can never match a missing secret.
    if (a.size() != b.size() || a.empty())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomToken()
{
    SodiumReady();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return Hex(bytes, sizeof bytes);
}

Session Sessions::Create(Clock::time_point now, const std::string& password)
{
    Session session { RandomToken(), RandomToken(), now + Lifetime, password };
    std::lock_guard guard(lock_);
    // Expired sessions go first, so a live one is pushed out only when MaxSessions live ones
    // remain.
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = it->second.expires <= now ? sessions_.erase(it) : std::next(it);
    // All sessions last equally long, so the earliest expiry marks the oldest. Room is made before
    // the new one is entered, which keeps the table at 16 at most.
    while (sessions_.size() >= MaxSessions) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second.expires < oldest->second.expires)
                oldest = it;
        sessions_.erase(oldest);
    }
    sessions_[session.token] = session;
    return session;
}

std::optional<Session> Sessions::Find(const std::string& token, Clock::time_point now)
{
    if (token.empty())
        return std::nullopt;
    std::lock_guard guard(lock_);
    auto found = sessions_.find(token);
    if (found == sessions_.end())
        return std::nullopt;
    // A session ends at the very moment of `expires`, as in Create. Finding it does not prolong
    // it.
    if (found->second.expires <= now) {
        sessions_.erase(found);
        return std::nullopt;
    }
    return found->second;
}

void Sessions::Remove(const std::string& token)
{
    std::lock_guard guard(lock_);
    sessions_.erase(token);
}

Clock::duration LoginThrottle::Wait(const std::string& client, Clock::time_point now)
{
    std::lock_guard guard(lock_);
    auto found = records_.find(client);
    if (found == records_.end())
        return Clock::duration::zero();
    if (now - found->second.last_failure > Memory) {
        records_.erase(found);
        return Clock::duration::zero();
    }
    return found->second.next_try > now ? found->second.next_try - now : Clock::duration::zero();
}

void LoginThrottle::Failed(const std::string& client, Clock::time_point now)
{
    std::lock_guard guard(lock_);
    // Only a client not yet in the table can make it grow; a known one reuses its record and needs
    // no room.
    if (records_.size() >= MaxAddresses && !records_.count(client)) {
        for (auto it = records_.begin(); it != records_.end();)
            it = now - it->second.last_failure > Memory ? records_.erase(it) : std::next(it);
        // Still full: the longest quiet is forgotten first.
        while (records_.size() >= MaxAddresses) {
            auto oldest = records_.begin();
            for (auto it = records_.begin(); it != records_.end(); ++it)
                if (it->second.last_failure < oldest->second.last_failure)
                    oldest = it;
            records_.erase(oldest);
        }
    }
    Record& record = records_[client];
    record.failures = std::min(record.failures + 1, 30);
    // Doubles per failure: the first gives 1 s, the fourth 8 s, the seventh 64 s, which is cut to
    // the 60 s of MaxDelay. The shift stops at 6 however high the count goes.
    Clock::duration delay = std::chrono::seconds(1) * (1LL << std::min(record.failures - 1, 6));
    if (delay > MaxDelay)
        delay = MaxDelay;
    record.last_failure = now;
    record.next_try = now + delay;
}

void LoginThrottle::Succeeded(const std::string& client)
{
    std::lock_guard guard(lock_);
    records_.erase(client);
}
