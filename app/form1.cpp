/*
 * The main window over a RaceSession that owns the workbook, the table, the edit history and the
 * links. The constructor builds the grid, menus, status bar, timers and the background saver;
 * FormCreate then reads the stored settings, creates and opens the serial and USB links, prepares
 * the table and starts the journal. Each received record passes through BackupReceived into the
 * table inside a journal bracket, and the grid follows the newest rows. Window-wide keys arrive
 * through an event filter on the application and FormShortCut. Closing asks the save questions,
 * stores the settings, and the destructor tears down in the order its comments give. Factories in
 * function-local statics let tests put in the USB device, the port names and the workbook writer.
 */
#include "app/form1.h"

#include <algorithm>

#include "app/language_at_startup.h"
#include "app/layout.h"
#include "app/session_journal.h"
#include "app/settings.h"
#include "app/status_panel.h"
#include "core/kivo/road_binding.h"
#include "core/status_times.h"
#include "core/xls/xls_file.h"
#include "core/xlsx/workbook_file.h"
#include "grid/virtual_keys.h"
#include "link/port_names.h"
#include "tools/app_error.h"
#include "tools/message_box.h"
#include "tools/nvstring.h"
#include "tools/sound.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

namespace tessaly {

// A function-local static, so it exists before any window and outlives each one; empty until
// SetUsbFactory fills it.
std::function<std::unique_ptr<TKivoUSB>()>& UsbFactory() {
    static std::function<std::unique_ptr<TKivoUSB>()> factory;
    return factory;
}

namespace {

// Virtual-key codes the window's own keys use.
namespace vk {
constexpr int Shift = 16;
constexpr int Control = 17;
constexpr int Insert = 45;
constexpr int Delete = 46;
constexpr int F1 = 112;
constexpr int F2 = 113;
constexpr int F3 = 114;
} // namespace vk

constexpr char kClearFailedText[] = "Could not clear Table";

std::function<PortNames()>& PortNamesFactory() {
    static std::function<PortNames()> factory;
    return factory;
}

// Empty unless SetWorkbookWriter ran before the window was built: BuildDesign reads it once, so a
// later change only reaches later windows.
BackgroundSave::Writer& WorkbookWriter() {
    static BackgroundSave::Writer writer;
    return writer;
}

} // namespace

void TForm1::SetUsbFactory(std::function<std::unique_ptr<TKivoUSB>()> factory) {
    UsbFactory() = std::move(factory);
}

void TForm1::SetPortNamesFactory(std::function<PortNames()> factory) {
    PortNamesFactory() = std::move(factory);
}

void TForm1::SetWorkbookWriter(BackgroundSave::Writer writer) {
    WorkbookWriter() = std::move(writer);
}

// ------------------------------------------------------------------ design

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent), session_(std::make_unique<RaceSession>()),
      Backup(new TF2Book(session_->book(), this)), SerialReader(session_->serialLink()),
      UsbControl(session_->usbLink()), UsbCapture(session_->usbCapture()), Table(session_->table()),
      Edits(session_->edits()) {
    BuildDesign();
}

TForm1::~TForm1() {
    // The witness writes to this window's log; boxes shown during teardown must not reach it.
    SetMessageBoxWitness(nullptr);
    // From here on no key in the application reaches this window's filter.
    qApp->removeEventFilter(this);
    // A cell the grid commits while the window goes (its editor losing the
    // focus) must tell none of the window's members.
    Backup->OnEdit = nullptr;
    // Like OnEdit, this callback holds a pointer to the window, while the session outlives the
    // rest of this destructor.
    session_->OnWorkbookRead = nullptr;
    // A file being written is finished (never left half written); what
    // became of it no longer matters to a window that is gone.
    queuedSaves_.clear();
    // Destroying the saver joins its thread once the file in progress is written; OnDone is not
    // called for it.
    saver_.reset();
    // The program ends in order: nothing is left to restore. (An end that
    // must keep the journal has closed it already.)
    if (journal_ != nullptr) {
        journal_->Finish();
        delete journal_;
        journal_ = nullptr;
    }
    Log.OnBuffered = nullptr;
    UsbCapture.Close();          // what it has still to tell goes to the log
    UsbCapture.OnNote = nullptr; // the log goes before the session
    // FormDestroy stores the geometry and releases RegTools; after an earlier call it finds
    // RegTools gone and returns at once.
    FormDestroy(this);
    // The links live in the session, but their events speak to this window.
    SerialReader.reset();
    UsbControl.reset();
    // The grid shows the session's workbook: it goes while the session is
    // still there, not with the window's other children after it.
    delete Backup;
    Backup = nullptr;
}

void TForm1::BuildDesign() {
    setObjectName("Form1");
    // The design size in pixels; FormShow replaces it with the stored geometry on the first show.
    resize(1084, 745);

    Backup->setObjectName("Backup");
    setCentralWidget(Backup);
    Backup->OnKeyUp = [this](TF2Book* sender, int key, int shift) {
        BackupKeyUp(sender, key, shift);
    };
    // Every edit the grid commits goes into the session's edit history.
    Backup->OnEdit = [this](TableEdit&& edit) { Edits.Record(std::move(edit)); };
    // Rows read from a file are new rows: the grid stops following the ones it followed before.
    session_->OnWorkbookRead = [this] { Backup->ForgetFollowedRows(); };

    BuildMenu();
    BuildHelpMenu();
    BuildStatusBar();
    FollowWorkbookInTitle();

    OpenDialog1 = {TFileDialog::Kind::Open, "Excel Files|*.xls", "", "", ""};
    SaveDialog1 = {TFileDialog::Kind::Save, "Excel Files|*.xls", "xls", "", ""};
    OpenLanguageDlg = {TFileDialog::Kind::Open, "Language Files|*.lng|All Files|*.*", "", "", ""};

    saver_ = std::make_unique<BackgroundSave>(
        WorkbookWriter() ? WorkbookWriter() : BackgroundSave::Writer(WriteWorkbookFile));
    // The outcome arrives on the window's thread, from the event loop or from a wait.
    saver_->OnDone = [this](BackgroundSave::Outcome& outcome) { TableWritten(outcome); };

    AutoSaveTimer = new QTimer(this);
    AutoSaveTimer->setObjectName("AutoSaveTimer");
    AutoSaveTimer->setInterval(kAutoSaveInterval);
    connect(AutoSaveTimer, &QTimer::timeout, this, [this] { AutoSaveTimerTimer(AutoSaveTimer); });

    // The log is buffered; it reaches the file at the end of every turn of
    // the event loop that wrote to it, so a crash keeps the trace up to there.
    logFlushTimer_ = new QTimer(this);
    logFlushTimer_->setSingleShot(true);
    // Single-shot with no interval: a start while one is pending queues nothing more, so all the
    // lines written in one turn go out in one Flush.
    logFlushTimer_->setInterval(0);
    connect(logFlushTimer_, &QTimer::timeout, this, [this] { Log.Flush(); });
    Log.OnBuffered = [this] { logFlushTimer_->start(); };

    pendingTimer_ = new QTimer(this);
    // Every 250 ms while running, pending messages are shown.
    pendingTimer_->setInterval(250);
    connect(pendingTimer_, &QTimer::timeout, this, [this] { ShowPendingMessages(); });

    // On the application, so keys pressed in the grid's cell editor reach eventFilter before that
    // editor does.
    qApp->installEventFilter(this);
}

void TForm1::BuildMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName("MainMenu1");
    File1 = MainMenu1->addMenu("&File");
    File1->setObjectName("File1");
    File1->menuAction()->setObjectName("File1");
    File1->menuAction()->setShortcut(QKeySequence("Shift+Ctrl+C"));

    // Each handler runs inside a try: an exception is shown by ShowApplicationError instead of
    // escaping from the toolkit's signal, and the window goes on.
    const auto item = [this](QMenu* menu, const char* name, const char* caption,
                             const char* shortcut, void (TForm1::*handler)(QObject*)) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        if (shortcut != nullptr)
            action->setShortcut(QKeySequence(shortcut));
        if (handler != nullptr)
            connect(action, &QAction::triggered, this, [this, handler, action] {
                try {
                    (this->*handler)(action);
                } catch (...) {
                    ShowApplicationError(std::current_exception());
                }
            });
        menu->addAction(action);
        return action;
    };
    ClearTable1 =
        item(File1, "ClearTable1", "&Clear Table", "Ctrl+Alt+C", &TForm1::ClearTable1Click);
    open1 = item(File1, "open1", "&Open", "Ctrl+O", &TForm1::open1Click);
    Save1 = item(File1, "Save1", "&Save", "Ctrl+S", &TForm1::Save1Click);
    Saveas = item(File1, "Saveas", "S&ave as", "Ctrl+A", &TForm1::SaveasClick);
    Exit1 = item(File1, "Exit1", "E&xit", "Alt+X", &TForm1::Exit1Click);

    Options1 = MainMenu1->addMenu("&Options");
    Options1->setObjectName("Options1");
    Options1->menuAction()->setObjectName("Options1");
    Interface1 = item(Options1, "Interface1", "&Interface", nullptr, &TForm1::Interface1Click);
    TimeSetup1 =
        item(Options1, "TimeSetup1", "&Time && Channel Setup", nullptr, &TForm1::TimeSetup1Click);
    ColumnSetup1 =
        item(Options1, "ColumnSetup1", "&Column Setup", nullptr, &TForm1::ColumnSetup1Click);
    Autosave1 = item(Options1, "Autosave1", "&Autosave", nullptr, &TForm1::Autosave1Click);
    Autosave1->setCheckable(true); // the menu toggles the mark before the handler runs
    Language1 = item(Options1, "Language1", "&Language", nullptr, &TForm1::Language1Click);
}

void TForm1::BuildStatusBar() {
    StatusBar1 = statusBar();
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setToolTip("Current Status");
    StatusBar1->setSizeGripEnabled(false);
    // Eight panels in pairs of label and value: start, stop, difference, and the interface state
    // in the last.
    static constexpr std::array<const char*, kPanels> kTexts = {
        "Start:", "0:00.000",  "Stop:",      "0:00.0000",
        "Diff:",  "0:00.0000", "Interface:", "No Interface open"};
    static constexpr std::array<int, kPanels> kWidths = {50, 80, 50, 80, 50, 80, 80, 50};
    for (int i = 0; i < kPanels; ++i) {
        // Panels 1, 3 and 5 hold the times that F1, F2 and F3 read and write.
        const bool holdsTimes = i == 1 || i == 3 || i == 5;
        auto* label = new StatusPanel(kTexts[static_cast<std::size_t>(i)],
                                      kWidths[static_cast<std::size_t>(i)], holdsTimes, StatusBar1);
        label->setObjectName(QString("Panel%1").arg(i));
        // The interface text is long: the last panel takes the rest of the bar.
        const bool last = i + 1 == kPanels;
        if (last)
            label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Stretch 1 for the last panel, 0 for all the others.
        StatusBar1->addWidget(label, last ? 1 : 0);
        panels_[static_cast<std::size_t>(i)] = label;
    }
    NoticePanel = new QLabel(StatusBar1);
    NoticePanel->setObjectName("NoticePanel");
    NoticePanel->setTextFormat(Qt::PlainText);
    StatusBar1->addPermanentWidget(NoticePanel);
    // Shown, in warning colours, while the journal does not work.
    JournalWarningPanel = new QLabel(StatusBar1);
    JournalWarningPanel->setObjectName("JournalWarningPanel");
    JournalWarningPanel->setTextFormat(Qt::PlainText);
    JournalWarningPanel->setFrameShape(QFrame::Panel);
    JournalWarningPanel->setFrameShadow(QFrame::Sunken);
    JournalWarningPanel->hide();
    StatusBar1->addPermanentWidget(JournalWarningPanel);
    LastRecordPanel = new QLabel(StatusBar1);
    LastRecordPanel->setObjectName("LastRecordPanel");
    LastRecordPanel->setTextFormat(Qt::PlainText);
    LastRecordPanel->setFrameShape(QFrame::Panel);
    LastRecordPanel->setFrameShadow(QFrame::Sunken);
    StatusBar1->addPermanentWidget(LastRecordPanel);
}

std::string TForm1::PanelText(int index) const {
    return Panel(index)->text().toStdString();
}

void TForm1::SetPanelText(int index, const std::string& text) {
    Panel(index)->setText(QString::fromStdString(text));
}

// ------------------------------------------------------------------ lifecycle

void TForm1::FormCreate(QObject* Sender) {
    RegTools = std::make_unique<TRegTools>();
    // FormClose sets it; cleared here so that the close box asks its questions again.
    closed_ = false;
    Log.WriteLine("Start FormCreate");
    // A box waits for the operator; the log says which one.
    SetMessageBoxWitness([this](const std::string& text, const std::string& caption) {
        std::string line = "Message box \"" + caption + "\": " + text;
        std::replace(line.begin(), line.end(), '\n', ' ');
        Log.WriteLine(line);
    });
    // Bottom-anchored controls are placed for the frame once, on the window's
    // own creation.
    if (Sender == this)
        AdjustBottomAnchors(*this);

    session_->sender().Open();

    Messages.FillDefaults();
    textCaption_ = kForm1Caption;
    LoadTexts();

    // The serial reader is created first: the openings that follow call it without a null check.
    CreateSerialReader();
    StartCaptures();
    OpenUsbAtStartUp();
    OpenSerialAtStartUp();

    WorkbookFileName.clear();

    Table.Trace = [this](std::string_view line) { Log.WriteLine(line); };
    // The sheets take their names from the messages just loaded, so LoadTexts must come before.
    Table.SetupSheets(Messages[msg::DayTimeSheet], Messages[msg::LastDetectionSheet]);
    Backup->setShowEditBar(true);
    Table.ResetRows();
    LoadChannelSettings(*RegTools, Table);
    Table.SetColumnTitles();

    Autosave1->setChecked(ReadStored(*RegTools, stored::AutosaveEnable) != 0);
    // Called directly, the handler acts on the stored mark as it would on the operator's choice.
    Autosave1Click(this);

    Table.FinishSheetSetup();
    tableStarted_ = true;
    Backup->setShowEditBar(true);
    StartJournal();

    if (ReadStored(*RegTools, stored::AutoBroadcast) != 0)
        UdpTargetAddress = NVString::BroadcastAddress();
    else
        UdpTargetAddress = ReadStoredText(*RegTools, stored::ManualIp);

    const std::string personal = RegTools->GetPersonalFolder();
    // Relative file names resolve in the personal folder from here on; with none, the working
    // folder stays.
    if (!personal.empty())
        QDir::setCurrent(QString::fromStdString(personal));
    UpdateWindowTitle(); // a restored journal brings a workbook's name
    Log.WriteLine("End FormCreate");
}

void TForm1::CreateSerialReader() {
    // A test's port names when a factory is set; otherwise the user's stored port map.
    PortNames names =
        PortNamesFactory() ? PortNamesFactory()() : PortNames(ReadUserPortMap(RegTools->Backend()));
    SerialReader = std::make_unique<TNVComThread>(nullptr, std::move(names));
    const int comPort = ReadStored(*RegTools, stored::ComPort);
    // Zero or below means no port stored: the reader keeps its own default.
    if (comPort > 0)
        SerialReader->setPort(comPort);
    SerialReader->setBaud(ReadStored(*RegTools, stored::Baud));
    SerialReader->SetDataBits(8);
    SerialReader->SetParity(TComPort::Parity::None);
    // The road parses the bytes fed to it below and hands each record to BackupReceived through
    // the table's sink.
    BindSerialRoad(session_->serialRoad(), SerialReader.get(), RecordSinkOfTheTable(),
                   [this](std::string_view line) { Log.WriteLine(line); });
    SerialReader->OnBytesReceived = [this](TNVComThread* /*sender*/, std::string_view bytes) {
        session_->serialRoad().Feed(bytes);
    };
    SerialReader->OnLog = [this](std::string_view line) { Log.WriteLine(line); };
    // The reader beeps when the device goes and tries to open it again by
    // itself; the status bar says which state the link is in.
    SerialReader->OnPortLost = [this](TNVComThread* sender) {
        ShowLinkLost(SerialLostText(*sender), false);
    };
    // Another device at the lost port's path is not read: the operator sees
    // what is there and may choose it.
    SerialReader->OnPortForeign = [this](TNVComThread* sender, const DeviceIdentity& found) {
        if (found.kind == DeviceIdentity::Kind::Missing)
            ShowLinkLost(SerialLostText(*sender), false);
        else
            ShowLinkLost("Serial port " + sender->DeviceName() +
                             " now leads to another device, which is not read: " +
                             found.Describe() + ". Choose it in Options > Interface to read it.",
                         false);
    };
    SerialReader->OnPortBack = [this](TNVComThread* sender) {
        ShowLinkBack(Messages[msg::KivoOnCom] + " " + std::to_string(sender->Port()));
    };
}

std::string TForm1::SerialLostText(const TNVComThread& reader) {
    // A device that cannot come back needs the operator to choose the port again; the text says so
    // instead of promising a reconnect.
    if (!reader.CanComeBack())
        return "Connection to serial port " + reader.DeviceName() +
               " lost; a pseudo-terminal does not come back: choose the port again in "
               "Options > Interface";
    return "Connection to serial port " + reader.DeviceName() +
           " lost; reconnecting when it is back";
}

void TForm1::OpenSerialAtStartUp() {
    try {
        // No port stored means serial was not the choice at the last close: nothing is opened and
        // the panel keeps its text.
        if (ReadStored(*RegTools, stored::ComPort) <= 0)
            return;
        SerialReader->OpenPort();
        ShowSerialStatus();
    } catch (...) {
        const std::string text =
            Messages[msg::CouldNotOpenSerialPort] + " " + SerialReader->DeviceName();
        // The box adds the reason the open failed, when there is one; the panel shows only the
        // short text.
        ShowMessageBox(WithCause(text, SerialReader->OpenFailure()), Messages[msg::PortOpenError],
                       mb::Ok);
        SetPanelText(7, text);
    }
}

std::string TForm1::WithCause(const std::string& text, const std::string& cause) {
    // Example: an empty cause gives the text alone; "Permission denied" goes on a second line
    // under it.
    return cause.empty() ? text : text + "\n" + cause;
}

void TForm1::ShowSerialStatus() {
    if (SerialReader->ok())
        SetPanelText(7, Messages[msg::KivoOnCom] + " " + std::to_string(SerialReader->Port()));
    else
        SetPanelText(7, Messages[msg::CouldNotOpenSerialPort] + " " + SerialReader->DeviceName());
}

void TForm1::FormShow(QObject* /*Sender*/) {
    const WindowGeometry g =
        ReadWindowGeometry(*RegTools, {.width = width(), .height = height(), .state = 0});
    setGeometry(g.left, g.top, g.width, g.height);
    if (g.state == 2)
        setWindowState(Qt::WindowMaximized);
    else if (g.state == 1)
        setWindowState(Qt::WindowMinimized);
    FillInterfaceList();
}

void TForm1::FormCloseQuery(QObject* /*Sender*/, bool& CanClose) {
    // Closing waits for a save being written: its outcome decides the questions.
    FinishSaves();
    bool saved = false;
    // No to the save question goes straight to the close question, keeping the changes unsaved.
    if (Backup->Modified() &&
        ShowMessageBox(Messages[msg::DataChangedSave], Messages[msg::SaveData],
                       mb::YesNo | mb::IconQuestion) == mb::IdYes) {
        // A save that failed or was cancelled keeps the window and its table.
        if (SaveWorkbook() != SaveOutcome::Saved) {
            CanClose = false;
            return;
        }
        saved = true;
    }
    CanClose =
        ShowMessageBox(Messages[msg::ReallyCloseApplication], Messages[msg::CloseApplication],
                       mb::YesNo | mb::IconQuestion) == mb::IdYes;
    // Records keep arriving while the question is open; the operator chose
    // to keep the table, so they go into the same file.
    if (CanClose && saved && Backup->Modified() && SaveWorkbook() != SaveOutcome::Saved)
        CanClose = false;
}

void TForm1::FormClose(QObject* /*Sender*/) {
    FinishSaves();
    WriteChannelSettings(*RegTools, Table.ChannelColumn,
                         {Table.ChannelCorrespondingTime, Table.CorrespondingTime});
    // An open serial port is stored for the next start; with USB chosen and a device there, 0 is
    // stored, so the next start opens no serial port.
    if (SerialReader && SerialReader->ok()) {
        WriteStored(*RegTools, stored::ComPort, SerialReader->Port());
        SerialReader->ClosePort();
    } else if (UsbChosen() && UsbControl && UsbControl->NumDevices() > 0) {
        WriteStored(*RegTools, stored::ComPort, 0);
        UsbControl->CloseConnection();
    }
    session_->sender().Close();
    if (SerialReader)
        WriteStored(*RegTools, stored::Baud, SerialReader->Baud());
    WriteStored(*RegTools, stored::AutosaveEnable, Autosave1->isChecked() ? 1 : 0);
    closed_ = true;
}

void TForm1::FormDestroy(QObject* /*Sender*/) {
    // Without RegTools the store is gone already: a second call does nothing.
    if (!RegTools)
        return;
    try {
        int state = 0;
        if (isMaximized())
            state = 2;
        else if (isMinimized())
            state = 1;
        // While maximized or minimized the normal geometry is the size to come back to; when it is
        // invalid the current one is used.
        const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
        WriteWindowGeometry(*RegTools, {g.top(), g.left(), g.width(), g.height(), state});
    } catch (...) {
        // The program is ending: a store that cannot be written loses the geometry only.
    }
    SerialReader.reset();
    UsbControl.reset();
    RegTools.reset();
}

void TForm1::Exit1Click(QObject* Sender) {
    bool canClose = true;
    FormCloseQuery(Sender, canClose);
    if (!canClose)
        return;
    // FormClose sets closed_, so a close event that follows the quit is accepted without asking
    // again.
    FormClose(Sender);
    qApp->quit();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // FormClose has run already (by Exit): no second round of questions.
    if (closed_) {
        event->accept();
        return;
    }
    bool canClose = true;
    try {
        FormCloseQuery(this, canClose);
    } catch (...) {
        // Whatever went wrong, the window and its table stay.
        canClose = false;
        ShowApplicationError(std::current_exception());
    }
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose(this);
    event->accept();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show reads the geometry; showing again after a minimize keeps what the
    // operator did.
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow(this);
    }
}

// ------------------------------------------------------------------ records

void TForm1::BackupReceived(const void* Sender, char Info, int StartNumber, int Channel, char Mode,
                            int Time, const char* KivoString) {
    ShowRecordReceived();
    // While records are held they go to the held list and its file, never into the table.
    if (holdingRecords_) {
        heldRecords_.push_back(
            {Info, StartNumber, Channel, Mode, Time, KivoString != nullptr ? KivoString : ""});
        heldFile_.Append(heldRecords_.back());
        return;
    }
    // Without a journal the record goes into the table directly.
    if (journal_ == nullptr) {
        Table.BackupReceived(Sender, Info, StartNumber, Channel, Mode, Time, KivoString);
        FollowNewestRecord();
        return;
    }
    // What the record wrote before a failure is journaled all the same.
    journal_->BeginRecord();
    try {
        Table.BackupReceived(Sender, Info, StartNumber, Channel, Mode, Time, KivoString);
    } catch (...) {
        // The bracket is closed on failure too, so the journal is never left inside a record; the
        // error goes on to the caller.
        journal_->EndRecord();
        throw;
    }
    journal_->EndRecord();
    FollowNewestRecord();
}

void TForm1::FollowNewestRecord() {
    // The detection list follows the row before DataRow, the newest one written; the channel table
    // follows TableRow itself.
    Backup->FollowRow(kDetectionListSheet, Table.DataRow - 1);
    Backup->FollowRow(kChannelTableSheet, Table.TableRow);
}

RecordSink TForm1::RecordSinkOfTheTable() {
    return [this](const void* sender, char info, int start, int channel, char mode, int time,
                  const char* kivo) {
        BackupReceived(sender, info, start, channel, mode, time, kivo);
    };
}

void TForm1::UsbControlUSBInput(TKivoUSB* /*ASender*/, const std::string& data) {
    // The raw data goes into the capture, when open, before the road parses it.
    if (UsbCapture.IsOpen())
        UsbCapture.Append(data);
    session_->usbRoad().Feed(data);
}

// ------------------------------------------------------------------ keys

namespace {
// Example: F1 (112) stays 112; a code whose low byte is 0xC0 becomes -64.
std::int16_t LowByteSignExtended(int key) {
    return static_cast<std::int16_t>(static_cast<std::int8_t>(key & 0xFF));
}
} // namespace

// Must agree with FormShortCut: a key taken here but not handled there would be lost to the menus
// and to the grid.
bool TForm1::ShortCutConsumes(int k) const {
    if (k == vk::F1 || k == vk::F2 || k == vk::F3)
        return true;
    // The previous key stands in for the modifier: Control pressed and then C counts as Ctrl+C.
    const int last = LastShortCutKey;
    if (last == vk::Control && (k == 'C' || k == vk::Insert || k == 'V' || k == 'X'))
        return true;
    return last == vk::Shift && (k == vk::Insert || k == vk::Delete);
}

void TForm1::FormShortCut(int Key, bool& Handled) {
    const int k = Key;
    int row = 0;
    int col = 0;
    if (k == vk::F1 || k == vk::F2) {
        Backup->GetActiveCell(row, col);
        // F1 copies the active cell into the Start panel, F2 into the Stop panel; the difference
        // follows.
        SetPanelText(k == vk::F1 ? 1 : 3, Backup->get_EntryRC(row, col));
        UpdateStatusTimes();
        Handled = true;
    }
    if (k == vk::F3) {
        Backup->GetActiveCell(row, col);
        const bool empty = Backup->get_TextRC(row, col).empty();
        // An empty cell takes the difference at once; a filled one asks first, with No as the
        // default.
        if (empty ||
            ShowMessageBox(Messages[msg::CellNotEmptyOverwrite], Messages[msg::OverwriteCell],
                           mb::YesNo | mb::DefButton2) == mb::IdYes) {
            // The cell is captured before it is written, so the edit history holds the old text as
            // well.
            EditCapture capture(Backup->book(), {{Backup->Sheet(), row, col, row, col}});
            Backup->set_TextRC(row, col, PanelText(5));
            RecordEdit(capture, EditKind::StatusTime);
        }
        UpdateStatusTimes();
        Handled = true;
    }
    const int last = LastShortCutKey;
    if (last == vk::Control && (k == 'C' || k == vk::Insert)) {
        Backup->ClearClipboard();
        Backup->EditCopy();
        Handled = true;
    }
    if ((last == vk::Control && k == 'V') || (last == vk::Shift && k == vk::Insert)) {
        Backup->EditPaste();
        Handled = true;
    }
    if ((last == vk::Control && k == 'X') || (last == vk::Shift && k == vk::Delete)) {
        Backup->EditCut();
        Handled = true;
    }
    // Handled keys leave the last key as it was: holding Control, a second C copies again.
    if (!Handled)
        LastShortCutKey = LowByteSignExtended(k);
}

void TForm1::UpdateStatusTimes() {
    // The difference of the Start and Stop panels, shown with four decimals in the Diff panel.
    const int d = StatusTimeDifference(PanelText(1), PanelText(3));
    SetPanelText(5, NVString::FormatTime(d, 4, 0));
}

bool TForm1::OwnsKeyEvent(QObject* watched) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    // While any modal dialog is open the window takes no keys.
    return widget != nullptr && widget->window() == this &&
           QApplication::activeModalWidget() == nullptr;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !OwnsKeyEvent(watched))
        return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // A key taken for the cell editor goes no further.
    if (TakeEditKey(type, *key))
        return true;
    const int k = VirtualKeyFromKeyEvent(*key);
    // A key with no virtual code goes on to its target untouched.
    if (k == 0)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Decide before the menu's shortcuts do: a key the window takes is kept
        // from them; any other key is remembered here, since a menu shortcut
        // may swallow its key press.
        if (ShortCutConsumes(k)) {
            event->accept();
            return true;
        }
        LastShortCutKey = LowByteSignExtended(k);
        return false;
    }
    bool handled = false;
    try {
        FormShortCut(k, handled);
    } catch (...) {
        ShowApplicationError(std::current_exception());
        // A failure counts as handled, so the key does not also reach the control.
        handled = true;
    }
    return handled;
}

void TForm1::ClearTable1Click(QObject* /*Sender*/) {
    // Enter answers No: clearing is never one keystroke away.
    if (ShowMessageBox(Messages[msg::ClearDataSure], Messages[msg::ClearData],
                       mb::YesNo | mb::IconQuestion | mb::DefButton2) != mb::IdYes)
        return;
    // The times go nowhere but into a copy first; without one, nothing is cleared.
    if (TableHoldsData()) {
        std::string error;
        const std::string copy = SaveBackupCopy(error);
        if (copy.empty()) {
            Log.WriteLine("Table not cleared, no backup could be written: " + error);
            ShowMessageBox(Messages[msg::CouldNotSaveDataFile] + "\n\n" + error,
                           Messages[msg::FileSaveError], mb::Ok);
            return;
        }
        Log.WriteLine("Table saved to " + copy + " before clearing");
        NoticePanel->setText(QString::fromStdString("Backup before Clear: " + copy));
    }
    const int shown = Backup->Sheet();
    // Both sheets are captured whole before clearing, so the edit history can bring them back.
    EditCapture capture(Backup->book(), {{kChannelTableSheet, 1, 1, kMaxRow, kMaxCol},
                                         {kDetectionListSheet, 1, 1, kMaxRow, kMaxCol}});
    // The row counters are kept with the edit, since they are reset below.
    const PlacementState placed = PlacementState::Of(Table);
    Table.GroupRowTime.fill(0);
    Table.TableRow = 1;
    // The next record goes to row 1 of both sheets.
    Table.DataRow = 1;
    try {
        for (int sheet : {kChannelTableSheet, kDetectionListSheet}) {
            Backup->setSheet(sheet);
            Backup->SetActiveCell(1, 1);
            Backup->ShowActiveCell();
            Backup->ClearRange(1, 1, Backup->MaxRow(), Backup->MaxCol(), 1);
        }
        // The sheet shown before comes back; a failure part way shows a box instead, and the edit
        // is recorded either way.
        Backup->setSheet(shown);
    } catch (...) {
        ShowMessageBox(kClearFailedText, kApplicationTitle, mb::Ok);
    }
    RecordEdit(capture, EditKind::ClearTable, &placed);
}

} // namespace tessaly
