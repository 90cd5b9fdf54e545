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

#include <deque>
#include <functional>
#include <memory>
#include <optional>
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
    // Open, and its last write reached the file.
    bool Healthy() const { return IsOpen() && !toldWrite_; }
    // Tries again to write what the file kept back after a failed write.
    void RetryWrite();
    std::string Path() const;

    // The cells written between the two calls are one record.
    void BeginRecord();
    void EndRecord();

    // A snapshot of the table was just taken for a save, which may be written
    // later while the table goes on changing: from here on, what the journal
    // writes is also kept aside until that save is done. Returns the save's
    // mark for the calls below.
    std::uint64_t SaveBegins();
    // The save of `mark` wrote `file` with the table of revision `revision`
    // (Workbook::revision), whose sheets' names, headings and widths `sheets`
    // holds: the journal starts afresh from the file, followed by every
    // change made since the snapshot, so that a kill right after the save
    // still loses nothing. The disk is never waited for: until the new
    // journal is there, the old one, which holds everything, goes on.
    // `written` is the file as the save left it (see FingerprintOf).
    void Saved(const std::string& file, std::uint64_t mark, const Workbook& sheets,
               std::uint64_t revision, const JournalBase& written);
    // The save of `mark` wrote nothing (or will not be written): the journal
    // goes on as it is.
    void SaveFailed(std::uint64_t mark);
    // The table was read from `file`: the journal starts afresh from there.
    void Opened(const std::string& file);

    // Writes what was gathered to the file; runs at the end of every turn of
    // the event loop that changed the table.
    void Flush();
    // Waits until a journal started afresh is the one on the disk (it gets
    // there on the journal's own thread): for tests that read the file.
    void Settle();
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
    // With `background` the disk is not waited for (after a save: the old
    // journal, whole, goes on until the new one is there).
    void StartAfresh(const JournalBase& base, bool background = false);
    // The entries gathered since the last call, to the file (and kept aside
    // for the saves being written).
    void AppendGathered();
    // A save done: the file, its mark, its sheets and revision.
    struct AfterSave {
        JournalBase base;
        std::uint64_t mark = 0;
        Workbook sheets;
        std::uint64_t revision = 0;
    };
    void StartAfreshAfterSave(AfterSave save);
    // Forgets the saves of the marks up to `upTo`, of `mark`, or all, and
    // what was kept aside for none of the others.
    void DropMarks(std::uint64_t upTo);
    void DropMark(std::uint64_t mark);
    void DropAllMarks();
    void KeepOnlyWhatMarksNeed();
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
    // Saves whose snapshots were taken and whose files are not done: where
    // their snapshot stands in what was kept aside since, and the placement
    // state the entries after it go on from. In the order of their snapshots.
    struct SaveMark {
        std::uint64_t mark;
        std::uint64_t at; // offset in everything kept aside since the journal began
        PlacementState state;
    };
    std::deque<SaveMark> marks_;
    std::string keptAside_;      // the entries written since the first mark
    std::uint64_t keptFrom_ = 0; // the offset of keptAside_[0]
    std::uint64_t lastMark_ = 0;
    // A save done while the journal of the one before was still on its way
    // to the disk: it starts the journal afresh once that is there.
    std::optional<AfterSave> afterSave_;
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
