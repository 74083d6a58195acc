#include "recycle/recycle.h"

RecycleResult RecycleEntry(platform::ListingHandle listing, const platform::ListingEntry& entry) {
    RecycleResult result;
    bool recordFailed = false;
    result.error = platform::MoveEntryToTrash(listing, entry, recordFailed);
    if (!result.error) return result;
    // A move stopped by its record is told from the shell's own refusal.
    result.outcome = recordFailed ? RecycleOutcome::RecordNotWritten : RecycleOutcome::Refused;
    return result;
}
