// The main window's workbook files: Save, Save as, Open and the autosave, the
// copy taken before the table is cleared, and the orderly end on a signal.
#include "app/form1.h"
#include "app/journal_restore.h"
#include "app/session_journal.h"
#include "core/xls/xls_file.h"
#include "core/xlsx/workbook_file.h"

#include "tools/files.h"
#include "tools/message_box.h"
#include "tools/settings_store.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace tessaly {

namespace {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

std::string ReasonOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal";
    }
}

// A name in `folder` that no file has yet: stem-backup-YYYYMMDD-HHMMSS.xls,
// with -2, -3, ... when several copies are taken within one second.
std::string FreeBackupName(const fs::path& folder, const std::string& stem,
                           const std::string& extension) {
    const std::string stamp =
        QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    const std::string base = stem + "-backup-" + stamp;
    std::error_code ec;
    for (int n = 1;; ++n) {
        std::string name = base;
        if (n > 1)
            name.append("-").append(std::to_string(n));
        const fs::path candidate = folder / name.append(extension);
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate.string();
    }
}

} // namespace

// ------------------------------------------------------------------ saving

void TForm1::Save1Click(QObject* /*Sender*/) {
    (void)SaveWorkbook(SaveMode::Background);
}

void TForm1::SaveasClick(QObject* /*Sender*/) {
    (void)SaveWorkbookAs(SaveMode::Background);
}

TForm1::SaveOutcome TForm1::SaveWorkbook(SaveMode mode) {
    if (mode == SaveMode::Background && Saving()) {
        // The table as it is now, written to its file after the save before.
        QueueSave(TakeSnapshot(false, {}));
        return SaveOutcome::Started;
    }
    FinishSaves();
    if (WorkbookFileName.empty())
        return SaveWorkbookAs(mode);
    return RunSave(TakeSnapshot(false, WorkbookFileName), mode);
}

TForm1::SaveOutcome TForm1::SaveWorkbookAs(SaveMode mode) {
    SaveDialog1.InitialDir = RegTools->GetPersonalFolder();
    if (!RunWorkbookDialog(SaveDialog1))
        return SaveOutcome::Cancelled;
    const std::string path = SaveDialog1.FileName;
    if (mode == SaveMode::Background && Saving()) {
        QueueSave(TakeSnapshot(true, path));
        return SaveOutcome::Started;
    }
    FinishSaves();
    return RunSave(TakeSnapshot(true, path), mode);
}

bool TForm1::Saving() const {
    return saver_ != nullptr && (saver_->Busy() || !queuedSaves_.empty());
}

void TForm1::FinishSaves() {
    while (Saving()) {
        if (saver_->Busy())
            saver_->Wait(); // tells the outcome, which starts the next one
        else
            StartQueuedSave();
    }
}

TForm1::SaveJob TForm1::TakeSnapshot(bool saveAs, std::string path) {
    SaveJob job;
    job.number = ++savesStarted_;
    job.saveAs = saveAs;
    job.path = std::move(path);
    job.autosave = autosaving_;
    job.revision = Backup->book().revision();
    job.journalMark = journal_ != nullptr ? journal_->SaveBegins() : 0;
    job.snapshot = std::make_unique<Workbook>(Backup->book().snapshot());
    return job;
}

TForm1::SaveOutcome TForm1::RunSave(SaveJob job, SaveMode mode) {
    if (job.path.empty()) {
        // A save to the table's file that waited while a Save as failed: there
        // is no file (the operator was told; the table stays modified).
        if (journal_ != nullptr)
            journal_->SaveFailed(job.journalMark);
        return SaveOutcome::Failed;
    }
    const std::string path = job.path;
    std::unique_ptr<Workbook> snapshot = std::move(job.snapshot);
    // The table's own file is written only while it holds what this
    // session last saved or opened there.
    JournalBase expected;
    if (!job.saveAs && tableFile_.file == path)
        expected = tableFile_;
    running_ = std::move(job);
    saver_->Start(path, std::move(*snapshot), std::move(expected));
    if (mode == SaveMode::Background)
        return SaveOutcome::Started;
    // A box about this save may let another one start and end meanwhile: the
    // caller gets what became of its own.
    const std::uint64_t outer = std::exchange(waitingFor_, running_.number);
    saver_->Wait();
    waitingFor_ = outer;
    return waitedOutcome_;
}

void TForm1::TableWritten(BackgroundSave::Outcome& outcome) {
    const SaveJob save = std::move(running_);
    if (outcome.Written()) {
        // On failure the table keeps the file it had: the next Save must not
        // aim at a place that just refused it.
        if (save.saveAs) {
            OpenDialog1.FileName = save.path;
            WorkbookFileName = save.path;
        }
        // Changes made since the snapshot are not in the file: the table
        // stays modified for them, and the journal keeps them.
        const bool unchanged = Backup->book().revision() == save.revision;
        if (unchanged)
            Backup->setModified(false);
        tableFile_ = outcome.written;
        tableFile_.file = save.path;
        if (journal_ != nullptr)
            journal_->Saved(save.path, save.journalMark, outcome.snapshot, save.revision,
                            outcome.written);
        if (save.number == waitingFor_)
            waitedOutcome_ = SaveOutcome::Saved;
    } else {
        if (journal_ != nullptr)
            journal_->SaveFailed(save.journalMark);
        std::string reason = outcome.error;
        if (WorkbookFormatOfName(save.path) == WorkbookFormat::Xls &&
            TableRows(outcome.snapshot) > kXlsMaxRows)
            reason += "\nAn Excel Workbook (.xlsx) holds up to 1,048,576 rows: save the table "
                      "as one with Save as.";
        if (save.number == waitingFor_)
            waitedOutcome_ = SaveOutcome::Failed;
        SaveFailed(save.path, reason, save.autosave);
    }
    // The autosave's timer paused while its save was written; it runs exactly
    // while the mark is set (a failed save took it off).
    if (save.autosave)
        Autosave1Click(this);
    StartQueuedSave();
}

void TForm1::QueueSave(SaveJob job) {
    // Saves to the table's file that wait one after the other are one save:
    // the latest snapshot is what the file would hold after them all.
    if (!job.saveAs && !queuedSaves_.empty() && !queuedSaves_.back().saveAs) {
        if (journal_ != nullptr)
            journal_->SaveFailed(queuedSaves_.back().journalMark);
        queuedSaves_.back() = std::move(job);
        return;
    }
    queuedSaves_.push_back(std::move(job));
}

void TForm1::StartQueuedSave() {
    while (!queuedSaves_.empty() && !saver_->Busy()) {
        SaveJob next = std::move(queuedSaves_.front());
        queuedSaves_.pop_front();
        // A save to the table's file goes where the file is when its turn
        // comes (after a Save as before it, the new one).
        if (!next.saveAs)
            next.path = WorkbookFileName;
        RunSave(std::move(next), SaveMode::Background);
    }
}

int TForm1::TableRows(const Workbook& book) {
    int rows = 0;
    for (int sheet = 1; sheet <= book.sheetCount(); ++sheet)
        rows = std::max(rows, book.sheetAt(sheet).usedRows());
    return rows;
}

// The workbook dialogs offer both formats: the language file's filter, and
// the Office Open XML workbook beside it.
std::string TForm1::WorkbookFilter(const std::string& languageFilter) {
    if (languageFilter.find("*.xlsx") != std::string::npos)
        return languageFilter;
    return languageFilter + "|Excel Workbook|*.xlsx";
}

bool TForm1::RunWorkbookDialog(TFileDialog& dialog) {
    const std::string languageFilter = dialog.Filter;
    dialog.Filter = WorkbookFilter(languageFilter);
    dialog.FilterIndex = WorkbookFormatOfName(WorkbookFileName) == WorkbookFormat::Xlsx ? 2 : 1;
    const bool chosen = dialog.Execute(this);
    if (chosen && dialog.kind == TFileDialog::Kind::Save)
        dialog.FileName = WithFilterExtension(dialog.FileName, dialog.Filter, dialog.FilterIndex);
    dialog.Filter = languageFilter;
    return chosen;
}

void TForm1::SaveFailed(const std::string& path, const std::string& reason, bool autosave) {
    Log.WriteLine("Could not save " + path + ": " + reason);
    if (Autosave1->isChecked()) {
        Autosave1->setChecked(false);
        Autosave1Click(this);
    }
    const std::string text = Messages[msg::CouldNotSaveDataFile] + "\n\n" + path + "\n" + reason;
    if (autosave)
        ShowMessageWhenFree(text, Messages[msg::FileSaveError]);
    else
        ShowMessageBox(text, Messages[msg::FileSaveError], mb::Ok);
}

std::string TForm1::SaveBackupCopy(std::string& error) {
    // The copy is written as the workbook is; a table too long for .xls goes
    // to .xlsx, which holds it.
    const bool xlsx = WorkbookFormatOfName(WorkbookFileName) == WorkbookFormat::Xlsx ||
                      TableRows(Backup->book()) > kXlsMaxRows;
    const std::string extension =
        WorkbookExtension(xlsx ? WorkbookFormat::Xlsx : WorkbookFormat::Xls);
    std::vector<std::pair<fs::path, std::string>> places;
    if (!WorkbookFileName.empty()) {
        const fs::path file(WorkbookFileName);
        places.emplace_back(file.parent_path().empty() ? fs::path(".") : file.parent_path(),
                            file.stem().string());
    }
    const fs::path backups = fs::path(DataFolder()) / "tessaly" / "backups";
    places.emplace_back(backups, "table");
    error.clear();
    for (const auto& [folder, stem] : places) {
        std::string path;
        try {
            // The workbook's folder is never made anew: gone, it was on a
            // stick that was pulled out, and a folder made in its place is
            // not where anyone would look.
            if (folder == backups)
                MakeFolders(folder.string(), 0700);
            else if (!IsFolder(folder.string()))
                throw std::runtime_error("the folder " + folder.string() + " is gone");
            // What a backup cut short left (each has a name of its own, so
            // no later backup would replace it).
            RemoveUnlockedTemporaries(
                folder.string(), [prefix = stem + "-backup-"](std::string_view name) {
                    return name.starts_with(prefix) &&
                           (name.ends_with(".xls") || name.ends_with(".xlsx"));
                });
            path = FreeBackupName(folder, stem, extension);
            session_->WriteWorkbook(path);
            if (FileExists(path))
                return path;
            throw std::runtime_error("the file is missing after writing");
        } catch (...) {
            const std::string reason = path + ": " + ReasonOf(std::current_exception());
            Log.WriteLine("Could not write the backup " + reason);
            error += (error.empty() ? "" : "\n") + reason;
        }
    }
    return {};
}

bool TForm1::TableHoldsData() const {
    const Workbook& book = Backup->book();
    for (int sheet = 1; sheet <= book.sheetCount(); ++sheet)
        if (book.sheetAt(sheet).usedRows() > 0)
            return true;
    return false;
}

// ------------------------------------------------------------------ opening

void TForm1::open1Click(QObject* /*Sender*/) {
    // Reading replaces the table: unsaved times are offered a save first.
    int answer = mb::IdNo;
    if (Backup->Modified()) {
        answer = ShowMessageBox(Messages[msg::DataChangedSave], Messages[msg::SaveData],
                                mb::YesNoCancel | mb::IconQuestion);
        if (answer != mb::IdYes && answer != mb::IdNo)
            return;
        if (answer == mb::IdYes && SaveWorkbook() != SaveOutcome::Saved)
            return;
    }
    OpenDialog1.InitialDir = RegTools->GetPersonalFolder();
    OpenDialog1.FileName = WorkbookFileName;
    // Records that come while the dialog is open wait (on the disk too) and
    // go below the rows of the table shown afterwards: the opened one, or
    // this one when nothing is opened. They never go into a table that is
    // about to be replaced.
    HoldRecords();
    struct PlaceAtEnd {
        TForm1* form;
        ~PlaceAtEnd() { form->PlaceHeldRecords(); }
    } placeAtEnd{this};
    if (!RunWorkbookDialog(OpenDialog1))
        return;
    // Edits that came in while the dialog was open go where the rest went.
    if (answer == mb::IdYes && Backup->Modified() && SaveWorkbook() != SaveOutcome::Saved)
        return;
    const std::string path = OpenDialog1.FileName;
    // The table being saved goes to its file before another one replaces it.
    FinishSaves();
    try {
        if (std::string error; !session_->ReadWorkbook(path, error))
            throw std::runtime_error(error);
        WorkbookFileName = path;
        SaveDialog1.FileName = path;
        Backup->setShowEditBar(true);
        if (Backup->NumSheets() < 2) {
            Backup->InsertSheets(2, 1);
            Backup->set_SheetName(1, Messages[msg::DayTimeSheet]);
        }
        Table.SetColumnTitles();
        // Every record gets a row of its own: the list goes on below its
        // last used row, never in a gap, whose rows below would be overwritten.
        Table.ResumeBelowExistingRows();
        Backup->setSheet(kDetectionListSheet);
        Backup->SetActiveCell(Table.DataRow, 1);
        Backup->ShowActiveCell();
        Backup->setSheet(kChannelTableSheet);
        Backup->SetActiveCell(Table.TableRow, 1);
        Backup->ShowActiveCell();
        tableFile_ = FingerprintOf(path);
        if (journal_ != nullptr)
            journal_->Opened(path);
    } catch (const std::exception& e) {
        Log.WriteLine("Could not open " + path + ": " + e.what());
        ShowMessageBox(Messages[msg::CouldNotOpenExcelFile] + "\n\n" + path + "\n" + e.what(),
                       Messages[msg::Error], mb::Ok);
    }
}

// ------------------------------------------------------------------ autosave

void TForm1::Autosave1Click(QObject* /*Sender*/) {
    if (Autosave1->isChecked())
        AutoSaveTimer->start();
    else
        AutoSaveTimer->stop();
}

bool TForm1::OperatorBusy() const {
    return QApplication::activeModalWidget() != nullptr ||
           QApplication::activePopupWidget() != nullptr || Backup->OperatorIsTyping() ||
           Backup->MsSinceKeyPress() < kKeyboardQuietMs;
}

void TForm1::AutoSaveTimerTimer(QObject* /*Sender*/) {
    // A save being written tells when it is done; the next tick looks again.
    if (Saving())
        return;
    // The Save as dialog would open under the operator's fingers: it waits
    // until every other dialog is closed and the keyboard is quiet, looking
    // again more often than the period meanwhile.
    if (Backup->Modified() && WorkbookFileName.empty() && OperatorBusy()) {
        if (autosavePeriod_ == 0) {
            autosavePeriod_ = AutoSaveTimer->interval();
            AutoSaveTimer->setInterval(std::min(autosavePeriod_, kAutoSaveRetry));
        }
        return;
    }
    if (autosavePeriod_ != 0) {
        AutoSaveTimer->setInterval(autosavePeriod_);
        autosavePeriod_ = 0;
    }
    if (!Backup->Modified())
        return;
    AutoSaveTimer->stop();
    autosaving_ = true;
    SaveOutcome outcome = SaveOutcome::Failed;
    try {
        outcome = SaveWorkbook(SaveMode::Background);
    } catch (...) {
        autosaving_ = false;
        Autosave1Click(this);
        throw;
    }
    autosaving_ = false;
    // The timer runs exactly while the mark is set; a failed save took it
    // off. A save being written restarts it when it is done.
    if (outcome != SaveOutcome::Started)
        Autosave1Click(this);
}

void TForm1::ShowMessageWhenFree(const std::string& text, const std::string& caption) {
    pendingMessages_.emplace_back(text, caption);
    if (!OperatorBusy()) {
        ShowPendingMessages();
        return;
    }
    pendingTimer_->start();
}

void TForm1::ShowPendingMessages() {
    if (OperatorBusy())
        return;
    pendingTimer_->stop();
    while (!pendingMessages_.empty()) {
        const auto [text, caption] = pendingMessages_.front();
        pendingMessages_.erase(pendingMessages_.begin());
        ShowMessageBox(text, caption, mb::Ok);
    }
}

// ------------------------------------------------------------------ ending on a signal

void TForm1::QuitOnSignal(int signal) {
    if (quitting_)
        return;
    quitting_ = true;
    StopAsking();
    Log.WriteLine(std::string("Closing on ") + SignalName(signal));
    AutoSaveTimer->stop();
    pendingTimer_->stop();
    // Records held while a dialog is open (Open's) and typing not yet
    // entered are the operator's too: they go with the table. (Those held
    // during the restore question wait on the disk for the next start.)
    if (holdingRecords_ && !askingRestore_)
        PlaceHeldRecords();
    if (tableStarted_)
        Backup->CommitTyping();
    // A save being written ends first: never two writers on one file.
    FinishSaves();
    if (Backup->Modified()) {
        bool saved = false;
        // Not over a file that another program or session saved into since.
        const bool changed = !WorkbookFileName.empty() && tableFile_.file == WorkbookFileName &&
                             ChangedSince(tableFile_);
        if (changed)
            Log.WriteLine("Not saved to " + WorkbookFileName +
                          ": it was changed by another program or session");
        if (!WorkbookFileName.empty() && !changed) {
            try {
                session_->WriteWorkbook(WorkbookFileName);
                saved = FileExists(WorkbookFileName);
            } catch (...) {
                Log.WriteLine("Could not save " + WorkbookFileName + ": " +
                              ReasonOf(std::current_exception()));
            }
        }
        if (saved) {
            Backup->setModified(false);
            Log.WriteLine("Table saved to " + WorkbookFileName);
        } else {
            std::string error;
            const std::string copy = SaveBackupCopy(error);
            if (!copy.empty()) {
                Log.WriteLine("Table saved to " + copy);
            } else if (journal_ != nullptr) {
                // Nowhere else holds the table: the next start offers it.
                Log.WriteLine("Table kept in the journal " + journal_->Path());
                journal_->Keep();
            }
        }
    }
    if (!closed_)
        FormClose(this);
    Log.Flush();
    // A box or dialog left open would hold the program at its question.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this && window->isVisible() && window->isModal())
            window->close();
    if (QuitApplication)
        QuitApplication();
    else
        QApplication::quit();
}

} // namespace tessaly
