#include "recycle/recycle.h"

#include "records/run_recording.h"

RecycleResult RecycleEntry(platform::ListingHandle listing, const platform::ListingEntry& entry) {
    RecycleResult result;
    result.error = platform::MoveEntryToTrash(listing, entry);
    if (!result.error) return result;
    // A move stopped by its record is told from the shell's own refusal.
    const std::string recordProblem = records::RunRecordProblem();
    if (!recordProblem.empty()) {
        result.outcome = RecycleOutcome::RecordNotWritten;
        result.error.text = recordProblem;
    } else {
        result.outcome = RecycleOutcome::Refused;
    }
    return result;
}
