/*
 * Resolves handles to sources, cuts chain links, queues finish notifications and joins ended
 * threads, all on one shared Host. Lookups, chain edits and queueing touch state guarded by
 * Host::lock, so they need it held.
 */
#include "host.h"

namespace zerl {

// Never destroyed: threads left behind may still run while the process exits.
Host& host()
{
    static Host* instance = new Host;
    return *instance;
}

Source* find(Host& h, PZSOURCE handle)
{
    return find_id(h, id_of(handle));
}

Source* find_id(Host& h, uint64_t id)
{
    if (id == 0)
        return nullptr;
    auto it = h.sources.find(id);
    return it != h.sources.end() ? it->second.get() : nullptr;
}

void unchain_follower(Host& h, Source& source)
{
    // The other side is cleared only if it still names this source, so a newer link survives.
    if (Source* previous = find_id(h, source.previous); previous != nullptr)
        if (previous->next == source.id)
            previous->next = 0;
    source.previous = 0;
}

void unchain_leader(Host& h, Source& source)
{
    if (Source* next = find_id(h, source.next); next != nullptr)
        if (next->previous == source.id)
            next->previous = 0;
    source.next = 0;
}

bool on_host_thread(const Host& h)
{
    auto self = std::this_thread::get_id();
    return self == h.notifier.get_id() || self == h.mixer.get_id();
}

void queue_notification(Host& h, Source& source)
{
    // notify_loop sets `notified` just before calling, so an id queued twice still gets one call.
    if (source.callback != nullptr && !source.notified) {
        h.notifications.push_back(source.id);
        h.notifier_wake.notify_one();
    }
}

void join_ended(Host& h, std::unique_lock<std::mutex>& held)
{
    std::vector<std::thread> ended;
    // Emptied under the lock, so no two callers join the same thread.
    ended.swap(h.ended);
    // Other threads may remove sources from here on: look up again any Source pointer found
    // earlier.
    held.unlock();
    for (auto& thread : ended)
        if (thread.joinable())
            thread.join();
    held.lock();
}

} // namespace zerl
