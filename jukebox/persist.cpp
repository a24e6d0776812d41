#include "persist.h"

#include "owner.h"
#include "queue.h"
#include "state_file.h"

namespace {

bool Keeping = false;
std::string Path;
SavedState Written;

} // namespace

void StartPersist()
{
    Keeping = Owner.credits > 0 || Owner.restore;
    TakeChanged();
    if (!Keeping)
        return;
    Path = StatePath();
    Written = LoadState(Path);
    Credits = Written.credits;
    RestoreQueue(Written);
}

void PersistIfChanged()
{
    if (!TakeChanged() || !Keeping)
        return;
    SavedState state = QueueState();
    state.credits = Credits;
    if (state == Written)
        return;
    if (SaveState(Path, state))
        Written = state;
}
