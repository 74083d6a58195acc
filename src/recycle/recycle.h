// The hand-over of one selected file to the OS's undoable delete, and what
// its outcome means for the run.
#pragma once

#include "platform/error.h"
#include "platform/platform.h"

enum class RecycleOutcome {
    Moved,
    Refused,           // the shell refused it: the run ends with its code
    RecordNotWritten,  // the run's record could not be written: as a log that cannot be
};

struct RecycleResult {
    RecycleOutcome outcome = RecycleOutcome::Moved;
    platform::Error error;  // for Refused, the code is the shell's result
};

// Moves the entry `listing` holds to the trash.
RecycleResult RecycleEntry(platform::ListingHandle listing, const platform::ListingEntry& entry);
