// The session journal in the window: started with the table, offered for
// restore when an earlier session ended abnormally.
#include "app/form1.h"
#include "app/journal_restore.h"
#include "app/session_journal.h"
#include "tools/files.h"
#include "tools/message_box.h"

#include <QLabel>

#include <filesystem>

namespace tessaly {

void TForm1::Notice(const std::string& text) {
    Log.WriteLine(text);
    NoticePanel->setText(QString::fromStdString(text));
}

void TForm1::StartJournal() {
    journal_ = new SessionJournal(
        Backup->book(), [this] { return PlacementState::Of(Table); },
        [this] { return WorkbookFileName; }, this);
    journal_->OnProblem = [this](const std::string& text) { Notice(text); };
    const std::string folder = JournalFolder();
    OfferRestore(folder);
    journal_->Start(folder);
    if (journal_->IsOpen())
        Log.WriteLine("Journal " + journal_->Path());
}

void TForm1::OfferRestore(const std::string& folder) {
    std::vector<OrphanedJournal> journals = FindOrphanedJournals(folder);
    if (journals.empty())
        return;
    // Records that arrive while the question is open are placed after the
    // restore, into the restored table.
    holdingRecords_ = true;
    bool restored = false;
    for (const OrphanedJournal& journal : journals) {
        const JournalSummary& s = journal.summary;
        std::string error;
        if (s.headRead && s.records == 0 && s.edits == 0 && s.cellsInHead == 0 &&
            s.droppedBytes == 0) {
            // Its table was saved, or never held anything.
            Log.WriteLine("Journal with nothing to restore removed: " + journal.file.path);
            std::error_code ec;
            std::filesystem::remove(journal.file.path, ec);
            continue;
        }
        int answer = mb::IdNo;
        if (!restored && s.headRead) {
            try {
                answer = ShowMessageBox(RestoreQuestion(journal), "Restore",
                                        mb::YesNo | mb::IconQuestion);
            } catch (...) {
                answer = mb::IdNo;
            }
        }
        if (answer == mb::IdYes) {
            RestoreFrom(journal);
            restored = true;
        }
        // Never deleted: a journal that was not restored may still be wanted,
        // and a restored one stays beside the table it gave.
        const std::string aside = SetJournalAside(journal.file.path, error);
        if (aside.empty())
            Log.WriteLine("Could not set the journal " + journal.file.path + " aside: " + error);
        else if (answer != mb::IdYes)
            Notice("Journal kept aside: " + aside);
    }
    holdingRecords_ = false;
    std::vector<HeldRecord> held;
    held.swap(heldRecords_);
    for (const HeldRecord& r : held)
        BackupReceived(nullptr, r.info, r.start, r.channel, r.mode, r.time, r.line.c_str());
}

void TForm1::RestoreFrom(const OrphanedJournal& journal) {
    RestoredJournal r;
    try {
        r = RestoreSessionJournal(journal.bytes, Backup->book(), JoinPath(DataFolder(), "tessaly"));
    } catch (const std::exception& e) {
        Notice("Could not restore " + journal.file.path + ": " + e.what());
        return;
    }
    r.state.ApplyTo(Table);
    WorkbookFileName = r.name;
    SaveDialog1.FileName = r.name;
    OpenDialog1.FileName = r.name;
    Backup->setSheet(kChannelTableSheet);
    Log.WriteLine("Restored " + std::to_string(r.summary.records) + " records and " +
                  std::to_string(r.summary.edits) + " edits from " + journal.file.path);
    if (!r.baseProblem.empty()) {
        // The table is named afresh: no save of it replaces the file it
        // could not continue.
        Log.WriteLine("Restored table named " + r.name + ": " + r.baseProblem);
        ShowMessageBox(BaseNotUsedText(r), "Restore", mb::Ok);
    } else if (r.summary.droppedBytes > 0) {
        Notice("Restored; " + std::to_string(r.summary.droppedBytes) +
               " damaged bytes at the end of the journal were dropped");
    }
}

} // namespace tessaly
