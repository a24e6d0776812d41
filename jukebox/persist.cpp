#include "persist.h"

#include "owner.h"
#include "queue.h"
#include "state_file.h"

namespace {

bool Keeping = false; // the state file is kept
bool KeepQueue = false; // with the credits, the queue and the song playing
std::string Path;
SavedState Written;

} // namespace

void StartPersist()
{
    KeepQueue = CreditsInUse() || Owner.restore;
    // The counters are kept whenever the file is: with credits, restore or bookkeeping.
    Keeping = KeepQueue || Owner.bookkeeping;
    TakeChanged();
    if (!Keeping)
        return;
    Path = StatePath();
    Written = LoadState(Path);
    Books = Written.counters;
    if (!KeepQueue) {
        // Bookkeeping alone keeps the counters, not what played.
        Written = {};
        Written.counters = Books;
        return;
    }
    Credits = Written.credits;
    FreeCredits = Written.free_credits;
    RestoreQueue(Written);
}

void PersistIfChanged()
{
    if (!TakeChanged() || !Keeping)
        return;
    SavedState state;
    if (KeepQueue) {
        state = QueueState();
        state.credits = Credits;
        state.free_credits = FreeCredits;
    }
    state.counters = Books;
    if (state == Written)
        return;
    if (SaveState(Path, state))
        Written = state;
}
