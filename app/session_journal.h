// The running session's journal: every change of the table goes to a file in
// the state folder within the turn of the event loop that made it, and to the
// disk within a second, so that a crash, a kill or a power cut loses nothing
// older than that. A save starts the journal afresh from the saved file; a
// clean end removes it. The journal of a session that ended abnormally is
// offered for restore at the next start (see RestoreQuestion).
#pragma once

#include "core/journal.h"
#include "tools/journal_file.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace tessaly {

class SessionJournal : public QObject {
public:
    // `state` tells the placement state in force; `workbookName` the file the
    // table belongs to.
    SessionJournal(Workbook& book, std::function<PlacementState()> state,
                   std::function<std::string()> workbookName, QObject* parent);
    ~SessionJournal() override;

    // Starts this session's journal in `folder` with the table as it is now
    // (its cells in the journal; the table has no saved file yet). A journal
    // that cannot be written is told through OnProblem; the program goes on
    // without one.
    void Start(const std::string& folder);
    bool IsOpen() const;
    std::string Path() const;

    // The cells written between the two calls are one record.
    void BeginRecord();
    void EndRecord();

    // A save of the table as it is now begins (its snapshot was just taken)
    // and goes on while the table changes: from here on, what the journal
    // writes is also kept aside until the save ends.
    void SaveBegins();
    // The table was written to `file`, which now holds all of it: the journal
    // starts afresh from there.
    void Saved(const std::string& file);
    // The save that began last wrote `file` with the table as `snapshot`
    // holds it, and the table changed meanwhile: the journal starts afresh
    // from the file, followed by every change made since the save began, so
    // that a kill right after the save still loses nothing.
    void Saved(const std::string& file, const Workbook& snapshot);
    // The save that began last wrote nothing: the journal goes on as it is.
    void SaveFailed();
    // The table was read from `file`: the journal starts afresh from there.
    void Opened(const std::string& file);

    // Writes what was gathered to the file; runs at the end of every turn of
    // the event loop that changed the table.
    void Flush();
    // A clean end: the journal is flushed, closed and removed.
    void Finish();
    // An end that leaves the table somewhere unsafe: the journal stays for the
    // next start.
    void Keep();

    // Told once per kind of trouble (the journal cannot be created, written
    // or started afresh), with the reason.
    std::function<void(const std::string&)> OnProblem;

    // A journal never started afresh by a save starts afresh from the table
    // itself once it is larger than this and than twice the table.
    void SetCompactAfter(std::uint64_t bytes) { compactAfter_ = bytes; }

    // Figures for the benchmarks.
    std::uint64_t BytesWritten() const;
    std::uint64_t Syncs() const;
    std::uint64_t Records() const { return writer_.Records(); }

private:
    void StartAfresh(const JournalBase& base);
    static JournalBase BaseOf(const std::string& file);
    void StopKeepingAside();
    void Problem(const std::string& what, bool& told);
    JournalSession Session() const;

    Workbook& book_;
    std::function<PlacementState()> state_;
    std::function<std::string()> workbookName_;
    JournalWriter writer_;
    std::unique_ptr<JournalFile> file_;
    QTimer* flushTimer_ = nullptr;
    std::string pending_;
    std::string lastName_;
    std::int64_t startMs_ = 0;
    std::uint64_t bytesSinceHead_ = 0;
    std::uint64_t nextCompactCheck_ = 0;
    std::uint64_t compactAfter_ = 32ULL << 20;
    // While a save is being written: the entries written since it began, and
    // the placement state they go on from.
    bool capturing_ = false;
    std::string captured_;
    PlacementState capturedState_;
    bool toldWrite_ = false;
    bool toldCreate_ = false;
    bool toldRestart_ = false;
};

// What the start offers for a journal left by a session that ended
// abnormally: the question, and the restore.
struct OrphanedJournal {
    JournalFileInfo file;
    JournalSummary summary;
    std::string bytes;
};

// The journals in `folder` that no running copy holds, newest first, read
// whole. Journals that cannot be read are left where they are.
std::vector<OrphanedJournal> FindOrphanedJournals(const std::string& folder);

// The restore question: when the session ended, what the journal holds and
// which workbook it belonged to.
std::string RestoreQuestion(const OrphanedJournal& journal);

} // namespace tessaly
