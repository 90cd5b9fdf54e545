// Restoring a journal left by a session that ended abnormally, and the
// fingerprint that ties a journal to the workbook file it continues from.
//
// After a save the journal holds only the changes made since, on top of the
// saved file. That file may have changed since (another session saved into
// it, another program wrote it, an older copy was put back) or be gone (a
// USB stick pulled out): the changes then belong on top of a file that no
// longer exists. Such a file is never used and never written: the restored
// table gets a name of its own, so that no save of it replaces a file it
// does not continue.
#pragma once

#include "core/journal.h"

#include <string>
#include <string_view>

namespace tessaly {

// The file as it is now: its size, time and content digest. A file that
// cannot be read gives its name only.
JournalBase FingerprintOf(const std::string& file);

// Whether the file at `expected.file` now holds something else than the
// file `expected` describes (a missing file, or no digest to compare: no).
bool ChangedSince(const JournalBase& expected);

enum class BaseStanding {
    None,       // the journal holds every cell itself
    Same,       // the file holds what the session saved
    Missing,    // no file there (or it cannot be reached)
    Changed,    // the file holds something else now
    Unreadable, // the same file, but it cannot be read as a workbook
};

// Whether `base` is still on the disk as the session saved it; `why` says
// what differs.
BaseStanding CheckBase(const JournalBase& base, std::string& why);

struct RestoredJournal {
    JournalSummary summary;
    PlacementState state;
    std::string name;       // the workbook's name for the restored table
    BaseStanding standing = BaseStanding::None;
    std::string baseProblem; // why the base was not used; empty when it was
};

// Rebuilds the table `bytes` describes into `book`. When the base file is not
// used (missing, changed, unreadable) the table holds the journal's own
// changes only and is named afresh beside the file (in `fallbackFolder` when
// the file's folder is gone). Throws JournalError when the head cannot be
// read.
RestoredJournal RestoreSessionJournal(std::string_view bytes, Workbook& book,
                                      const std::string& fallbackFolder);

// A name for a restored table beside `name` that no file has yet:
// "race-restored-20261217-141233.xls".
std::string RestoredName(const std::string& name, const std::string& fallbackFolder);

// What the operator is told when the base was not used: which file, why,
// where the restored table goes and where the rest is.
std::string BaseNotUsedText(const RestoredJournal& r);

} // namespace tessaly
