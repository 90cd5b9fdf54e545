// The main window: the spreadsheet with the channel table and the detection
// list, the status bar, the menu and the file dialogs, over a race session
// (the workbook, the placement of records, undo and the record roads). It
// still owns the links, the UDP client, the journal, the saves, settings
// access and the log, and the table of replaceable message texts.
#pragma once

#include "app/background_save.h"
#include "app/file_dialog.h"
#include "app/held_records.h"
#include "app/messages.h"
#include "app/race_session.h"
#include "core/channel_table.h"
#include "core/edit_history.h"
#include "core/kivo/record_road.h"
#include "grid/tf2book.h"
#include "link/kivo_usb.h"
#include "link/nv_com_thread.h"
#include "tools/capture_file.h"
#include "tools/nvlog.h"
#include "tools/regtools.h"

#include <QEvent>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class QTimer;

namespace tessaly {

class TInterface;
class TTimeSetup;
class TTableSetup;
class TKeysWindow;
class TAboutWindow;

class SessionJournal;
struct OrphanedJournal;

class TForm1 : public QMainWindow {
    Q_OBJECT
    // The race itself; made first, as the grid and the references below show it.
    std::unique_ptr<RaceSession> session_;

public:
    // Builds the window's design and its members; FormCreate starts it up.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // --- components ---
    TF2Book* Backup = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QMenu* Options1 = nullptr;
    QAction* ClearTable1 = nullptr;
    QAction* open1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* Saveas = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Interface1 = nullptr;
    QAction* TimeSetup1 = nullptr;
    QAction* ColumnSetup1 = nullptr;
    QAction* Autosave1 = nullptr;
    QAction* Language1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Keys1 = nullptr;
    QAction* About1 = nullptr;
    TFileDialog OpenDialog1;
    TFileDialog SaveDialog1;
    TFileDialog OpenLanguageDlg;
    QTimer* AutoSaveTimer = nullptr;

    // --- state ---
    NVLog Log;
    std::unique_ptr<TRegTools> RegTools;
    // The session's links.
    std::unique_ptr<TNVComThread>& SerialReader;
    std::unique_ptr<TKivoUSB>& UsbControl;
    // With "Capture Enable" on, the serial reader's debug file and this file
    // keep what the device sends, beside the log, for tessaly-replay.
    CaptureFile& UsbCapture;
    std::string WorkbookFileName;
    std::string UdpTargetAddress;
    MessageTable Messages;
    // TableRow, DataRow, ChannelColumn, ChannelCorrespondingTime,
    // CorrespondingTime and GroupRowTime, with the placement of records.
    ChannelTable& Table;

    // The autosave's period, and how soon it tries again while the operator
    // is busy and the save would need a dialog.
    static constexpr int kAutoSaveInterval = 5000;
    // Keys pressed this recently mean the operator is still at the keyboard.
    static constexpr int kKeyboardQuietMs = 1500;

    // Status bar panels by index: 0 "Start:", 1 start time, 2 "Stop:", 3 stop
    // time, 4 "Diff:", 5 difference, 6 "Interface:", 7 the open interface.
    static constexpr int kPanels = 8;
    QLabel* Panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    std::string PanelText(int index) const;
    void SetPanelText(int index, const std::string& text);

    RaceSession& Session() { return *session_; }

    // --- lifecycle ---
    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void FormClose(QObject* Sender);
    void FormDestroy(QObject* Sender);

    // --- records ---
    void BackupReceived(const void* Sender, char Info, int StartNumber, int Channel, char Mode,
                        int Time, const char* KivoString);
    // Every byte of the USB link: into the USB capture, then the USB road.
    void UsbControlUSBInput(TKivoUSB* ASender, const std::string& data);

    // --- the USB link ---
    // Opens USB after the operator chose it in the interface dialog.
    void OpenUsbChosen();
    // Closes the USB connection before the dialog's new choice is opened.
    void CloseUsbForNewChoice();
    // Whether the operator's current choice is USB (item 0 of the interface
    // list). Until the interface dialog exists, the stored choice decides.
    bool UsbChosen();
    std::function<bool()> UsbChosenQuery;

    // --- dialogs of the Options menu ---
    // The program's three dialogs, created after the main window; empty until then.
    TInterface* Interface = nullptr;
    TTimeSetup* TimeSetup = nullptr;
    TTableSetup* TableSetup = nullptr;
    // Fills the interface dialog's list and selects the stored interface.
    void FillInterfaceList();
    void Interface1Click(QObject* Sender);
    void TimeSetup1Click(QObject* Sender);
    void ColumnSetup1Click(QObject* Sender);
    // Options > Language: the chosen file is stored and its texts put into
    // the four windows (ApplyLanguage).
    void Language1Click(QObject* Sender);

    // --- texts ---
    // Puts the stored language file's texts into the main window (message
    // table, caption, menus, status bar, file-dialog filters, the Help menu
    // and its windows), at start-up and on a language change alike, and says
    // so as start-up does when the file is missing, too short or unreadable.
    // `loaded` runs once the lines are in, before any such box. Panel 7 shows
    // its idle text when this is called; what the file leaves there is its
    // idle text from then on.
    void LoadTexts(const std::function<void()>& loaded = {});
    // A language change: the stored file's texts in the main window and the
    // three dialogs, and nothing else. The table, the links and the open
    // port, the UDP client and the window's place stay; the status times
    // keep their values; panel 7 says the same in the new words; the
    // dialogs keep their choices.
    void ApplyLanguage();

    // --- the Help menu ---
    // The Keys and About windows, made when first shown; they stay beside
    // the main window and close with Escape.
    TKeysWindow* KeysWindow = nullptr;
    TAboutWindow* AboutWindow = nullptr;
    void Keys1Click(QObject* Sender);
    void About1Click(QObject* Sender);

    // --- the title ---
    // The window's caption (the language file's or the design's, with the
    // version); the title shows it, then " - " and the workbook's file name
    // when it has one, and the desktop's mark while there are unsaved changes.
    void SetCaption(const std::string& caption);
    const std::string& Caption() const { return caption_; }

    // Shows the window in front of the others, out of its minimized state,
    // when another start of the program asks for it.
    void BringToFront();

    // --- table editing ---
    // Sees every key-down in the window before the focused control; `Key` is
    // the virtual-key code. Handled keys reach neither the menu nor the grid.
    void FormShortCut(int Key, bool& Handled);
    void ClearTable1Click(QObject* Sender);

    // --- undo and redo of the operator's own cell changes ---
    // Typing, paste, cut, Delete, F3 and Clear Table; never a placed record.
    EditHistory& Edits;

    // --- workbook files ---
    void Save1Click(QObject* Sender);
    void SaveasClick(QObject* Sender);
    void open1Click(QObject* Sender);
    void Autosave1Click(QObject* Sender);
    void AutoSaveTimerTimer(QObject* Sender);

    // What became of a save: written, given up in its file dialog, failed
    // (the operator was told, autosave is off, the table stays modified), or
    // being written in the background (what becomes of it is told when it
    // is done, the same way).
    enum class SaveOutcome { Saved, Cancelled, Failed, Started };
    // Whether the caller waits for the file. The menu, its keys and the
    // autosave save in the background: the table is snapshotted and the
    // window goes on while the file is written. A question that goes on only
    // once the table is saved (before Open, before closing) waits.
    enum class SaveMode { Wait, Background };
    SaveOutcome SaveWorkbook(SaveMode mode = SaveMode::Wait);
    SaveOutcome SaveWorkbookAs(SaveMode mode = SaveMode::Wait);
    // Whether a save is being written or waits for its turn.
    bool Saving() const;
    // Waits until the save being written and those waiting for their turn
    // are done and told.
    void FinishSaves();
    // Whether either sheet holds any cell.
    bool TableHoldsData() const;

    // Ends the program in order without questions, on a signal of the system
    // (logout, shutdown, kill): the table is saved to its file, or to a backup
    // workbook when it has none or that fails; settings are stored; the log
    // closes with its closing line as the program ends.
    void QuitOnSignal(int signal);
    // Whether QuitOnSignal ran: the program is ending.
    bool Quitting() const { return quitting_; }
    // How the program is ended; tests put their own here.
    std::function<void()> QuitApplication;

    // Status-bar text for what the program did on its own (a backup written).
    QLabel* NoticePanel = nullptr;
    // "Crash protection off" while the journal cannot be created or written;
    // its tool tip says why.
    QLabel* JournalWarningPanel = nullptr;

    // Whether panel 7 shows the link as lost.
    bool LinkLost() const { return linkLost_; }
    // The time of day the last record was received.
    QLabel* LastRecordPanel = nullptr;

    // The running session's journal; null before the first FormCreate.
    SessionJournal* Journal() const { return journal_; }

    // How workbook files are written (in the format of their name), for the
    // windows made afterwards; tests hold a save midway here.
    static void SetWorkbookWriter(BackgroundSave::Writer writer);

    // Creates the USB link at start-up; without one the link counts as
    // missing. Tests put a scripted link here.
    static void SetUsbFactory(std::function<std::unique_ptr<TKivoUSB>()> factory);
    // The serial ports the reader may use; tests point them at their own devices.
    static void SetPortNamesFactory(std::function<PortNames()> factory);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // --- what only the window itself uses ---
    static constexpr std::string_view kSerialCaptureSuffix = "-serial.capture";
    static constexpr std::string_view kUsbCaptureSuffix = "-usb.capture";
    std::int16_t LastShortCutKey = 0;
    static constexpr int kAutoSaveRetry = 250;
    void Exit1Click(QObject* Sender);
    // Enter in the bib column sends one result telegram per channel time of
    // that row.
    void BackupKeyUp(TF2Book* Sender, int Key, int Shift);
    void SendResultTelegram(const std::string& text);
    void UsbControlPnPConnect(TKivoUSB* ASender);
    void UsbControlPnPRemove(TKivoUSB* ASender);
    void UsbControlMessage(TKivoUSB* ASender, const std::string& text);
    void UsbControlError(TKivoUSB* ASender, int code, const std::string& text);
    // "Kivo on USB API:... Driver Version:..." for the status bar.
    std::string UsbConnectedText();
    // Puts the program's extra texts in force into the Help menu and the open
    // Help windows.
    void ApplyExtraTexts();
    // Brings the title up to date with the workbook's file name and modified
    // flag; the window also does so by itself, a few times a second.
    void UpdateWindowTitle();
    // How often the title looks at the workbook's name and modified flag.
    static constexpr int kTitleFollowMs = 200;
    void UpdateStatusTimes();
    // Ctrl+Z; Ctrl+Y or Ctrl+Shift+Z. What happened goes to the status bar
    // and the log.
    void UndoEdit();
    void RedoEdit();
    // Writes the table as it is to a new workbook named with the date and
    // time: beside the workbook file when it has one and that folder takes
    // it, else in the per-user data folder. Returns the path, or an empty
    // text with `error` set. The table's own file name and modified flag stay.
    std::string SaveBackupCopy(std::string& error);
    // Whether a dialog opened now could catch keys meant for the grid: another
    // dialog or box is open, a menu is down, or the operator is typing.
    bool OperatorBusy() const;
    // The link's state in the status bar. Lost: panel 7 says `text` in warning
    // colours, with a beep the first time (unless the link beeped itself);
    // back: panel 7 says `text` in its usual colours, with a beep when it was
    // lost. Both are logged.
    void ShowLinkLost(const std::string& text, bool beep = true);
    void ShowLinkBack(const std::string& text);

    void BuildDesign();
    void BuildMenu();
    void BuildHelpMenu();
    void BuildStatusBar();
    // The design caption in the title, which from now on follows the workbook.
    void FollowWorkbookInTitle();
    // The name of the workbook's file without its folder; empty without one.
    std::string WorkbookTitleName() const;
    // Whether FormShortCut consumes key k given the key remembered before it.
    bool ShortCutConsumes(int k) const;
    bool OwnsKeyEvent(QObject* watched) const;
    void CreateSerialReader();
    void StartCaptures();
    void OpenUsbAtStartUp();
    // Opens device 0 and shows the outcome (status box and panel 7).
    void OpenUsbDevice();
    void OpenSerialAtStartUp();
    void ShowSerialStatus();
    // Panel 7 while the serial device is lost.
    static std::string SerialLostText(const TNVComThread& reader);

    // Told once the operator is free again (see OperatorBusy).
    void ShowMessageWhenFree(const std::string& text, const std::string& caption);
    void ShowPendingMessages();
    // A save that failed: logged, autosave switched off, the operator told
    // which file and why (after an autosave once the operator is free).
    void SaveFailed(const std::string& path, const std::string& reason, bool autosave);
    // A save: the snapshot of the table taken when it was asked for, where it
    // goes (a save to the table's file takes the file's name when its turn
    // comes), whether the table takes that name once written (Save as),
    // whether the autosave asked for it, the table's revision and the
    // journal's mark of the snapshot.
    struct SaveJob {
        std::uint64_t number = 0;
        bool saveAs = false;
        std::string path;
        bool autosave = false;
        std::uint64_t revision = 0;
        std::uint64_t journalMark = 0;
        std::unique_ptr<Workbook> snapshot;
    };
    SaveJob TakeSnapshot(bool saveAs, std::string path);
    // Hands the save to the writing thread, which must be free.
    SaveOutcome RunSave(SaveJob job, SaveMode mode);
    // What became of the save being written, on the window's thread.
    void TableWritten(BackgroundSave::Outcome& outcome);
    // A save asked for while another one is written goes after it.
    void QueueSave(SaveJob job);
    void StartQueuedSave();
    // The most rows any sheet of `book` uses.
    static int TableRows(const Workbook& book);
    // Runs a workbook file dialog offering both formats; a name chosen for
    // saving without an extension gets the chosen format's.
    bool RunWorkbookDialog(TFileDialog& dialog);
    static std::string WorkbookFilter(const std::string& languageFilter);

    // At the first start: offers the journals of sessions that ended
    // abnormally for restore, then starts this session's journal.
    void StartJournal();
    // The journal's trouble: told once in a box, and the warning panel shown
    // until the journal works again (looked at every second, creating it
    // anew when it could not be created).
    void JournalTrouble(const std::string& text);
    void TellJournalTrouble();
    void WatchJournal();
    // A box's text and, on a line of its own, why (when known).
    static std::string WithCause(const std::string& text, const std::string& cause);
    // Shows the time of day in LastRecordPanel, once a second at most.
    void ShowRecordReceived();
    // Asks about the journals of sessions that ended abnormally; records held
    // during the question (and `heldBefore`, held by an earlier start) are
    // placed after it. False when the program's end closed the question.
    bool OfferRestore(const std::string& folder, const std::vector<std::string>& heldBefore);
    // Records wait (in memory and on the disk) from HoldRecords until
    // PlaceHeldRecords places them into the table shown then.
    void HoldRecords();
    void PlaceHeldRecords();
    // An end during the restore question: the held records stay on the
    // disk for the next start (in the data folder when the journals' is full).
    void KeepHeldForTheNextStart();
    static std::string HeldFallbackFolder();
    void RestoreFrom(const OrphanedJournal& journal);
    // Says a trouble of the program's own in the status bar and the log.
    void Notice(const std::string& text);

    // The grid keeps the newest record's rows in sight while the operator
    // has not scrolled away from them.
    void FollowNewestRecord();
    // Undo and redo keys: taken (true) unless a cell is being typed into,
    // where they belong to the cell's own editing.
    bool TakeEditKey(QEvent::Type type, QKeyEvent& key);
    void ShowRevert(bool undo, const RevertOutcome& outcome);
    // Keeps F3 and Clear Table for undo; Clear Table with the placement
    // state before it.
    void RecordEdit(EditCapture& capture, EditKind kind,
                    const PlacementState* placedBefore = nullptr);

    // The sink both record roads place their records with.
    RecordSink RecordSinkOfTheTable();
    std::array<QLabel*, kPanels> panels_{};
    std::string caption_;
    // The caption the texts in force give, without the version.
    std::string textCaption_;
    // What panel 7 says, in the texts in force, while no interface is open.
    std::string idleInterfaceText_;
    std::string titleFileName_; // the workbook name the title shows
    QTimer* titleTimer_ = nullptr;
    bool shownOnce_ = false;
    bool closed_ = false;
    bool tableStarted_ = false; // the sheets were set up; later starts keep them
    bool autosaving_ = false;
    std::unique_ptr<BackgroundSave> saver_;
    SaveJob running_;
    // The table's file as this session last saved or opened it.
    JournalBase tableFile_; // the save being written (its snapshot is with the saver)
    std::uint64_t savesStarted_ = 0;
    // The save a caller waits for, and what became of it.
    std::uint64_t waitingFor_ = 0;
    SaveOutcome waitedOutcome_ = SaveOutcome::Failed;
    std::deque<SaveJob> queuedSaves_;
    int autosavePeriod_ = 0; // the autosave's own period while it waits; 0: not waiting
    bool quitting_ = false;
    std::vector<std::pair<std::string, std::string>> pendingMessages_;
    QTimer* pendingTimer_ = nullptr;
    QTimer* logFlushTimer_ = nullptr;
    SessionJournal* journal_ = nullptr;
    QTimer* journalWatch_ = nullptr;
    QTimer* journalBoxTimer_ = nullptr;
    std::string journalTroubleText_;
    bool journalBoxTold_ = false;
    bool linkLost_ = false;
    long long lastRecordSecond_ = -1; // the second LastRecordPanel shows
    // While the restore question is open, records wait here and are placed
    // after the restore, so that the restored table cannot replace them.
    bool holdingRecords_ = false;
    bool askingRestore_ = false; // held records belong to the table the answer gives
    std::vector<HeldRecord> heldRecords_;
    HeldRecordsFile heldFile_;         // the same records, on the disk
    std::set<std::string> unreadHeld_; // held files of earlier starts not read whole
};

} // namespace tessaly
