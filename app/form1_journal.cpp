// The session journal in the window: started with the table, offered for
// restore when an earlier session ended abnormally.
#include "app/form1.h"
#include "app/journal_restore.h"
#include "app/session_journal.h"
#include "tools/files.h"
#include "tools/message_box.h"

#include <QLabel>
#include <QPalette>
#include <QTimer>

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
    journal_->OnProblem = [this](const std::string& text) { JournalTrouble(text); };
    const std::string folder = JournalFolder();
    // What a journal's restart cut short left behind.
    RemoveUnlockedTemporaries(folder, [](std::string_view name) {
        return name.rfind("session-", 0) == 0 && name.ends_with(".journal");
    });
    // Records an earlier start held during its question and could not place
    // (beside the journals, or in the data folder when the journals' folder
    // was full).
    std::vector<std::string> earlier = HeldRecordFiles(folder);
    for (std::string& file : HeldRecordFiles(HeldFallbackFolder()))
        earlier.push_back(std::move(file));
    if (!OfferRestore(folder, earlier)) {
        // The program ends during the question: the journal stays to be
        // offered again, and the records held meanwhile stay on the disk.
        heldFile_.Close();
        return;
    }
    journal_->Start(folder);
    if (journal_->IsOpen()) {
        Log.WriteLine("Journal " + journal_->Path());
        // The held records are in the new journal's head now. A file that
        // could not be read whole is set aside, never removed.
        for (const std::string& file : earlier) {
            if (unreadHeld_.count(file) != 0) {
                std::error_code ec;
                std::filesystem::rename(file, file + ".kept", ec);
                Log.WriteLine("Held records not read whole, kept aside: " + file + ".kept");
            } else {
                std::filesystem::remove(file);
            }
        }
        heldFile_.Remove();
    } else {
        heldFile_.Close();
    }
}

bool TForm1::OfferRestore(const std::string& folder, const std::vector<std::string>& heldBefore) {
    std::vector<OrphanedJournal> journals = FindOrphanedJournals(folder);
    for (const std::string& file : heldBefore) {
        bool whole = true;
        for (HeldRecord& r : ReadHeldRecords(file, &whole))
            heldRecords_.push_back(std::move(r));
        if (!whole)
            unreadHeld_.insert(file);
    }
    if (!heldBefore.empty())
        Log.WriteLine(std::to_string(heldRecords_.size()) +
                      " records held by an earlier start are placed after the question");
    // Records that arrive while the question is open are placed after the
    // restore, into the restored table; until then they wait on the disk.
    holdingRecords_ = true;
    askingRestore_ = true;
    struct Asked {
        bool& flag;
        ~Asked() { flag = false; }
    } asked{askingRestore_};
    if (!journals.empty()) {
        std::string error;
        if (!heldFile_.Create(folder, error))
            Log.WriteLine("Records held during the question stay in memory only: " + error);
    }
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
            // A signal closed the question: that is no answer. Everything
            // stays as it is for the next start to offer again.
            if (Quitting()) {
                holdingRecords_ = false;
                Log.WriteLine("The restore question was ended by the program's end; journal " +
                              journal.file.path + " stays to be offered again");
                KeepHeldForTheNextStart();
                return false;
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
    return true;
}

std::string TForm1::HeldFallbackFolder() {
    return JoinPath(JoinPath(DataFolder(), "tessaly"), "held");
}

void TForm1::KeepHeldForTheNextStart() {
    heldFile_.Close();
    if (heldRecords_.empty()) {
        heldFile_.Remove();
        return;
    }
    if (!heldFile_.Path().empty() && !heldFile_.Failed()) {
        Log.WriteLine(std::to_string(heldRecords_.size()) + " records held in " +
                      heldFile_.Path());
        return;
    }
    // The journals' folder could not take them (a full disk): every record
    // held so far goes to the data folder instead.
    const std::string path = WriteHeldRecords(HeldFallbackFolder(), heldRecords_);
    if (!path.empty()) {
        heldFile_.Remove();
        Log.WriteLine(std::to_string(heldRecords_.size()) + " records held in " + path);
    } else {
        Log.WriteLine("Could not keep " + std::to_string(heldRecords_.size()) +
                      " records held during the question: no folder takes them");
    }
}

void TForm1::JournalTrouble(const std::string& text) {
    Notice(text);
    const bool off = journal_ == nullptr || !journal_->Healthy();
    if (!off)
        return; // a restart that failed: the old journal goes on, whole
    JournalWarningPanel->setText("Crash protection off");
    JournalWarningPanel->setToolTip(QString::fromStdString(text));
    QPalette palette = JournalWarningPanel->palette();
    palette.setColor(QPalette::Window, QColor(0xF8, 0xD7, 0xDA));
    palette.setColor(QPalette::WindowText, QColor(0x72, 0x1C, 0x24));
    JournalWarningPanel->setPalette(palette);
    JournalWarningPanel->setAutoFillBackground(true);
    JournalWarningPanel->setProperty("journalOff", true);
    JournalWarningPanel->show();
    if (journalWatch_ == nullptr) {
        journalWatch_ = new QTimer(this);
        journalWatch_->setInterval(1000);
        connect(journalWatch_, &QTimer::timeout, this, &TForm1::WatchJournal);
    }
    journalWatch_->start();
    if (journalBoxTold_)
        return;
    journalBoxTold_ = true;
    // Told on a turn of its own: the trouble may come up in the middle of
    // placing a record.
    journalTroubleText_ = text;
    journalBoxTimer_ = new QTimer(this);
    journalBoxTimer_->setSingleShot(true);
    connect(journalBoxTimer_, &QTimer::timeout, this, &TForm1::TellJournalTrouble);
    journalBoxTimer_->start(0);
}

void TForm1::TellJournalTrouble() {
    if (Quitting() || (journal_ != nullptr && journal_->Healthy()))
        return;
    ShowMessageBox(journalTroubleText_ +
                       "\n\nUntil the journal works again, a crash or a power cut loses what "
                       "was not saved: save the workbook often.",
                   "Journal", mb::Ok);
}

void TForm1::WatchJournal() {
    if (journal_ == nullptr || Quitting())
        return;
    if (!journal_->IsOpen()) {
        journal_->Start(JournalFolder());
        if (journal_->IsOpen())
            Log.WriteLine("Journal " + journal_->Path());
    } else {
        journal_->RetryWrite();
    }
    if (!journal_->Healthy())
        return;
    journalWatch_->stop();
    JournalWarningPanel->hide();
    JournalWarningPanel->setProperty("journalOff", false);
    Notice("The journal works again: " + journal_->Path());
}

void TForm1::HoldRecords() {
    if (holdingRecords_)
        return;
    holdingRecords_ = true;
    std::string error;
    if (!heldFile_.Create(JournalFolder(), error))
        Log.WriteLine("Records held meanwhile stay in memory only: " + error);
}

void TForm1::PlaceHeldRecords() {
    if (!holdingRecords_)
        return;
    holdingRecords_ = false;
    std::vector<HeldRecord> held;
    held.swap(heldRecords_);
    if (!held.empty())
        Log.WriteLine(std::to_string(held.size()) + " records that came meanwhile are placed");
    for (const HeldRecord& r : held)
        BackupReceived(nullptr, r.info, r.start, r.channel, r.mode, r.time, r.line.c_str());
    // In the journal's file now (when there is one), like every record.
    if (journal_ != nullptr && journal_->IsOpen())
        journal_->Flush();
    heldFile_.Remove();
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
    tableFile_ = r.standing == BaseStanding::Same ? r.summary.base : JournalBase{};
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
