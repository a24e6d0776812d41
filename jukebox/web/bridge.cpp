/*
 * Passes state and commands between threads under one lock. Publish replaces the snapshot and
 * raises the version, which WaitForChange watches. Run queues a command, wakes the window thread
 * and sleeps until RunCommands has stored an outcome. One condition variable serves both kinds of
 * waiter, so every notification goes to all and each checks its own condition.
 */
#include "bridge.h"

WebBridge::WebBridge(std::function<bool()> wake)
    : wake_(std::move(wake))
{
}

void WebBridge::Publish(WebSnapshot snapshot)
{
    {
        std::lock_guard guard(lock_);
        snapshot_ = std::move(snapshot);
        ++version_;
    }
    changed_.notify_all();
}

void WebBridge::RunCommands(const std::function<WebOutcome(const WebCommand&)>& run)
{
    for (;;) {
        std::shared_ptr<Pending> next;
        {
            std::lock_guard guard(lock_);
            while (!pending_.empty() && !next) {
                next = pending_.front();
                pending_.pop_front();
                // Its caller has given up on it: skipped without being run.
                if (next->state != Pending::Waiting)
                    next.reset();
            }
            if (!next)
                return;
            // Marked while the lock is held, so a caller whose time runs out sees that the command
            // can no longer be withdrawn.
            next->state = Pending::Running;
        }
        // Run without the lock: a command may publish.
        WebOutcome outcome = run(next->command);
        {
            std::lock_guard guard(lock_);
            next->outcome = std::move(outcome);
            next->state = Pending::Answered;
        }
        changed_.notify_all();
    }
}

WebSnapshot WebBridge::Snapshot(uint64_t* version) const
{
    std::lock_guard guard(lock_);
    if (version)
        *version = version_;
    return snapshot_;
}

uint64_t WebBridge::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(lock_);
    // Returns at once when a newer version is there already, so a publish between two calls is not
    // missed.
    changed_.wait_for(guard, timeout, [&] { return closed_ || version_ > seen; });
    return version_;
}

std::optional<WebOutcome> WebBridge::Run(
    const WebCommand& command, std::chrono::milliseconds timeout)
{
    // Shared with the queue and RunCommands: the caller may leave while the window thread still
    // writes the outcome.
    auto pending = std::make_shared<Pending>();
    pending->command = command;
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return std::nullopt;
        // Queued before the wake, so that the window thread finds it when it comes.
        pending_.push_back(pending);
    }
    if (!wake_ || !wake_()) {
        std::lock_guard guard(lock_);
        pending->state = Pending::Dropped;
        return std::nullopt;
    }
    std::unique_lock guard(lock_);
    const auto answered = [&] { return closed_ || pending->state == Pending::Answered; };
    changed_.wait_for(guard, timeout, answered);
    // Begun but not finished: the window thread is on it and the change will happen, so
    // the answer is worth one more wait.
    if (pending->state == Pending::Running)
        changed_.wait_for(guard, timeout, answered);
    // Looked at before giving up, so an answer that came just before the close still counts.
    if (pending->state == Pending::Answered)
        return pending->outcome;
    // Not begun yet: RunCommands will pass over it, and a late wake cannot carry out a change
    // whose caller was told it failed.
    if (pending->state == Pending::Waiting)
        pending->state = Pending::Dropped;
    return std::nullopt;
}

void WebBridge::Close()
{
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        for (auto& pending : pending_)
            if (pending->state == Pending::Waiting)
                pending->state = Pending::Dropped;
        pending_.clear();
    }
    changed_.notify_all();
}

bool WebBridge::Closed() const
{
    std::lock_guard guard(lock_);
    return closed_;
}
