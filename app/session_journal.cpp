#include "app/session_journal.h"

#include "app/journal_restore.h"

#include <QDateTime>
#include <QLocale>
#include <QSysInfo>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace tessaly {

namespace {

// Measuring the table takes a walk over its rows: once per this much journal.
constexpr std::uint64_t kCompactCheckStep = 4ULL << 20;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t CellBytes(const Workbook& book) {
    std::size_t bytes = 0;
    for (int s = 1; s <= book.sheetCount(); ++s)
        bytes += book.sheetAt(s).cellBytes();
    return bytes;
}

} // namespace

SessionJournal::SessionJournal(Workbook& book, std::function<PlacementState()> state,
                               std::function<std::string()> workbookName, QObject* parent)
    : QObject(parent), book_(book), state_(std::move(state)),
      workbookName_(std::move(workbookName)), startMs_(NowMs()) {
    // Once per turn of the event loop that changed the table.
    flushTimer_ = new QTimer(this);
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(0);
    connect(flushTimer_, &QTimer::timeout, this, [this] { Flush(); });
    writer_.OnPending = [this] { flushTimer_->start(); };
}

SessionJournal::~SessionJournal() {
    if (book_.recorder() == &writer_)
        book_.setRecorder(nullptr);
}

JournalSession SessionJournal::Session() const {
    return {static_cast<std::int64_t>(::getpid()), startMs_,
            QSysInfo::machineHostName().toStdString(), TESSALY_VERSION};
}

void SessionJournal::Problem(const std::string& what, bool& told) {
    if (told)
        return;
    told = true;
    if (OnProblem)
        OnProblem(what);
}

void SessionJournal::Start(const std::string& folder) {
    auto file = std::make_unique<JournalFile>();
    lastName_ = workbookName_();
    const PlacementState state = state_();
    if (!file->Create(folder, JournalWriter::Head(Session(), {}, book_, state, lastName_))) {
        Problem("The journal cannot be created in " + folder + ": " + file->Error(), toldCreate_);
        return;
    }
    file_ = std::move(file);
    writer_.Reset(state);
    bytesSinceHead_ = 0;
    book_.setRecorder(&writer_);
}

void SessionJournal::RetryWrite() {
    Flush();
    if (file_ != nullptr && toldWrite_ && file_->Append({}))
        toldWrite_ = false;
}

bool SessionJournal::IsOpen() const {
    return file_ != nullptr && file_->IsOpen();
}

std::string SessionJournal::Path() const {
    return IsOpen() ? file_->Path() : std::string();
}

void SessionJournal::BeginRecord() {
    if (file_ != nullptr)
        writer_.BeginRecord();
}

void SessionJournal::EndRecord() {
    if (file_ == nullptr)
        return;
    writer_.EndRecord(state_());
}

void SessionJournal::StartAfresh(const JournalBase& base, bool background) {
    if (file_ == nullptr)
        return;
    lastName_ = workbookName_();
    const PlacementState state = state_();
    std::string head = JournalWriter::Head(Session(), base, book_, state, lastName_);
    // After a save the disk is waited for on the journal's own thread; until
    // then the old journal, which holds everything, gets every entry as well.
    if (!(background ? file_->RestartInBackground(head) : file_->Restart(head))) {
        // The old journal goes on: what was gathered is written after it,
        // and the next save tries again.
        Problem("The journal cannot be started afresh: " + file_->Error(), toldRestart_);
        Flush();
        return;
    }
    writer_.Reset(state);
    pending_.clear();
    bytesSinceHead_ = 0;
    nextCompactCheck_ = 0;
}

std::uint64_t SessionJournal::SaveBegins() {
    // Everything before the snapshot goes to the journal now; what follows
    // is measured from the state in force at the snapshot.
    Flush();
    if (file_ == nullptr)
        return 0;
    marks_.push_back({++lastMark_, keptFrom_ + keptAside_.size(), state_()});
    return lastMark_;
}

void SessionJournal::Saved(const std::string& file, std::uint64_t mark, const Workbook& sheets,
                           std::uint64_t revision, const JournalBase& written) {
    // Every entry so far reaches the old journal (which stays whole until the
    // new one is on the disk) and what the saves after this one keep aside.
    Flush();
    if (afterSave_) // one that waited is overtaken by this later save
        DropMark(afterSave_->mark);
    // The head wants the sheets' names, headings and widths only: the copy
    // keeps no rows, so that it is never the last to hold a day's cells
    // (those are let go of on the saving thread).
    Workbook frame = sheets.snapshot();
    while (frame.dropRows(std::numeric_limits<std::size_t>::max())) {
    }
    JournalBase base = written;
    base.file = file;
    afterSave_ = AfterSave{std::move(base), mark, std::move(frame), revision};
    if (file_ == nullptr || !file_->RestartPending()) {
        AfterSave save = std::move(*afterSave_);
        afterSave_.reset();
        StartAfreshAfterSave(std::move(save));
    }
    // Else the journal before is still on its way to the disk: this one
    // follows at a Flush once it is there, without the window waiting.
}

void SessionJournal::StartAfreshAfterSave(AfterSave save) {
    if (file_ == nullptr) {
        DropMarks(save.mark);
        return;
    }
    if (book_.revision() == save.revision) {
        // The table is as the file holds it.
        StartAfresh(save.base, true);
        DropMarks(save.mark);
        return;
    }
    const auto found = std::find_if(marks_.begin(), marks_.end(),
                                    [&save](const SaveMark& m) { return m.mark == save.mark; });
    if (found == marks_.end()) {
        // The table was replaced meanwhile and the journal started afresh
        // from that already.
        DropMarks(save.mark);
        return;
    }
    lastName_ = workbookName_();
    // The file holds the snapshot, saved: the changes since set the flag again.
    save.sheets.setModified(false);
    std::string journal =
        JournalWriter::Head(Session(), save.base, save.sheets, found->state, lastName_);
    const std::string_view since =
        std::string_view(keptAside_).substr(static_cast<std::size_t>(found->at - keptFrom_));
    journal += since;
    const std::size_t sinceBytes = since.size();
    if (!file_->RestartInBackground(journal)) {
        // The old journal goes on; it holds everything.
        Problem("The journal cannot be started afresh: " + file_->Error(), toldRestart_);
        DropMarks(save.mark);
        return;
    }
    writer_.Reset(state_()); // every entry up to the state in force was taken
    pending_.clear();
    bytesSinceHead_ = sinceBytes;
    nextCompactCheck_ = 0;
    DropMarks(save.mark);
}

void SessionJournal::SaveFailed(std::uint64_t mark) {
    DropMark(mark);
}

void SessionJournal::DropMarks(std::uint64_t upTo) {
    while (!marks_.empty() && marks_.front().mark <= upTo)
        marks_.pop_front();
    KeepOnlyWhatMarksNeed();
}

void SessionJournal::DropAllMarks() {
    marks_.clear();
    KeepOnlyWhatMarksNeed();
}

void SessionJournal::DropMark(std::uint64_t mark) {
    std::erase_if(marks_, [mark](const SaveMark& m) { return m.mark == mark; });
    KeepOnlyWhatMarksNeed();
}

void SessionJournal::KeepOnlyWhatMarksNeed() {
    if (marks_.empty()) {
        keptFrom_ += keptAside_.size();
        keptAside_.clear();
        keptAside_.shrink_to_fit();
        return;
    }
    const auto drop = static_cast<std::size_t>(marks_.front().at - keptFrom_);
    keptAside_.erase(0, drop);
    keptFrom_ = marks_.front().at;
}

void SessionJournal::Opened(const std::string& file) {
    // Saves of the table that was replaced no longer lead to this one.
    DropAllMarks();
    afterSave_.reset();
    StartAfresh(FingerprintOf(file));
}

void SessionJournal::Flush() {
    if (file_ == nullptr)
        return;
    if (std::string error; file_->TakeRestartFailure(error))
        Problem("The journal cannot be started afresh: " + error, toldRestart_);
    if (writer_.NeedsHead()) {
        // The sheets were replaced without a file to start from: the table
        // itself becomes the journal's head. A save being written no longer
        // leads to this table.
        DropAllMarks();
        afterSave_.reset();
        StartAfresh({});
        return;
    }
    AppendGathered();
    // A save whose journal had to wait for the one before it on the disk.
    if (afterSave_ && !file_->RestartPending()) {
        AfterSave save = std::move(*afterSave_);
        afterSave_.reset();
        StartAfreshAfterSave(std::move(save));
    }
}

void SessionJournal::AppendGathered() {
    const PlacementState state = state_();
    const std::string name = workbookName_();
    if (name != lastName_) {
        writer_.SetWorkbookName(name);
        lastName_ = name;
    }
    writer_.Take(pending_, state);
    if (pending_.empty())
        return;
    if (!marks_.empty())
        keptAside_ += pending_;
    const std::size_t size = pending_.size();
    if (file_->Append(pending_)) {
        bytesSinceHead_ += size;
        toldWrite_ = false;
    } else {
        // The file keeps what it could not write and writes it first next time.
        Problem("The journal cannot be written: " + file_->Error(), toldWrite_);
    }
    pending_.clear();
    // Measuring the table takes a walk over its rows: only every few
    // megabytes of journal.
    // A journal that was never started afresh by a save grows with the day:
    // once it is well larger than the table it describes, it starts afresh
    // from the table itself.
    if (bytesSinceHead_ > compactAfter_ && bytesSinceHead_ >= nextCompactCheck_) {
        nextCompactCheck_ = bytesSinceHead_ + std::min(kCompactCheckStep, compactAfter_);
        if (bytesSinceHead_ > 2 * CellBytes(book_))
            StartAfresh({});
    }
}

void SessionJournal::Finish() {
    if (file_ == nullptr)
        return;
    book_.setRecorder(nullptr);
    file_->Remove();
    file_.reset();
}

void SessionJournal::Keep() {
    if (file_ == nullptr)
        return;
    Flush();
    book_.setRecorder(nullptr);
    file_.reset(); // flushed to the disk and closed, not removed
}

void SessionJournal::Settle() {
    if (file_ == nullptr)
        return;
    file_->FinishRestart();
    Flush(); // a journal that waited for the one before it
    file_->FinishRestart();
}

std::uint64_t SessionJournal::BytesWritten() const {
    return file_ != nullptr ? file_->BytesWritten() : 0;
}

std::uint64_t SessionJournal::Syncs() const {
    return file_ != nullptr ? file_->Syncs() : 0;
}

// ---------------------------------------------------------------- at start

std::vector<OrphanedJournal> FindOrphanedJournals(const std::string& folder) {
    std::vector<OrphanedJournal> found;
    for (JournalFileInfo& info : OrphanedJournals(folder)) {
        OrphanedJournal journal;
        std::string error;
        if (!ReadJournalFile(info.path, journal.bytes, error))
            continue;
        journal.summary = SummarizeJournal(journal.bytes);
        journal.file = std::move(info);
        found.push_back(std::move(journal));
    }
    std::reverse(found.begin(), found.end()); // newest first
    return found;
}

std::string RestoreQuestion(const OrphanedJournal& journal) {
    const JournalSummary& s = journal.summary;
    const QString ended = QLocale().toString(
        QDateTime::fromMSecsSinceEpoch(journal.file.lastWriteMs), QLocale::LongFormat);
    std::string text = "The program ended abnormally on " + ended.toStdString() + ".\n\n";
    text += "Its journal holds " + std::to_string(s.records) + " records and " +
            std::to_string(s.edits) + " edits";
    text += s.workbookName.empty() ? " of a table that was never saved.\n"
                                   : " of the workbook " + s.workbookName + ".\n";
    if (s.droppedBytes > 0)
        text += "The journal is damaged at its end: " + std::to_string(s.droppedBytes) +
                " bytes after the last whole entry cannot be restored.\n";
    text += "\nRestore the table as it was? (No keeps the journal aside: " + journal.file.path +
            ".kept)";
    return text;
}

} // namespace tessaly
