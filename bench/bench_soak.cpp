// A long day on the real main window: the device simulator plays a million
// telegrams, unpaced, into the serial port of the offscreen main window while
// autosave saves the workbook every five seconds. An .xls sheet holds 65,536
// rows, so the operator works the day in parts: each time the detection list
// holds 65,535 records (checked after every record), the workbook is saved,
// the table cleared and the next part saved under a new name. At the end every
// record is looked for, in the saved parts and in the table left in memory.
// Then a full sheet: 65,535 rows with the operator typing bibs and autosave
// writing every five seconds, on its own and with busy threads beside it; and
// the full sheet opened again.
//   soak_telegrams, soak_rate: records placed and records per second
//   soak_memory_table_growth: the most VmRSS sampled between saves above the
//     start-up figure, per row of the largest table held (a part);
//     soak_memory_peak_growth: the same for the high-water mark, which also
//     holds what a save needs while it writes; soak_memory_end_growth: VmRSS
//     at the end above start-up, per record of the run; soak_memory_drift_
//     between_parts: VmRSS after the last clear above that after the first, per
//     record in between (what a part leaves behind)
//   soak_log_growth: bytes the program's log grew by, per record
//   soak_longest_stall, soak_stalls_over_100ms: gaps between the ticks of a
//     2 ms timer, saves and autosaves included, leaving out only the clears
//     (a confirmed question that writes a backup copy first);
//     soak_longest_stall_with_clears: every gap
//   soak_save_ui_max_ms: the longest the window's thread spent in a save
//     (taking the snapshot and handing it over); soak_save_max_ms and
//     soak_save_65535_ms: how long the saves took from the menu or the
//     autosave to the window being told, the longest and that of the largest
//     table; soak_snapshot_65535_ms: a snapshot of the 65,535-row table
//   soak_full_sheet_longest_stall(_half_cores_busy, _all_cores_busy): the
//     gaps during the full sheet, with its autosaves, on its own and with a
//     busy thread on half the cores and on every core (a gap there is mostly
//     the system giving the window's thread no core: it shows what the
//     thread ran meanwhile); soak_open_65535_ms, soak_open_xlsx_65535_ms:
//     Open of the full sheet saved as .xls and as .xlsx, on the window's
//     thread (the middle of three)
// Only a lost or wrong record, an error or an unexpected message fails it.
//
// Usage: bench_soak [TELEGRAMS]   (default 1000000)
#include "app/dialogs.h"
#include "app/file_dialog.h"
#include "app/form1.h"
#include "app/settings.h"
#include "core/channel_table.h"
#include "core/xls/xls_file.h"
#include "link/kivo_usb.h"
#include "link/port_names.h"
#include "sim/options.h"
#include "sim/telegram.h"
#include "tools/message_box.h"
#include "tools/regional.h"

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QTimer>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using tessaly::TForm1;

constexpr int kDefaultTelegrams = 1000000;
// One row below what an .xls sheet holds: the largest part the operator keeps.
constexpr int kPartRows = 65535;
constexpr int kSimPort = 90;
constexpr int kTickMs = 2;
constexpr int kRssEveryTicks = 25;
constexpr double kStallMs = 100.0;
// How long the full sheet is worked on, each time: six autosaves.
constexpr auto kFullSheetTime = std::chrono::seconds(31);
constexpr int kBibEveryMs = 100;
// Without a record for this long the rest counts as lost.
constexpr auto kNoProgressLimit = std::chrono::seconds(30);

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status, in bytes.
long long StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(field);
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atoll(line.c_str() + length) * 1024;
    return 0;
}

long long RssBytes() {
    return StatusBytes("VmRSS:");
}

// A folder of our own for home, settings and temporary files, made before
// anything reads a setting, so that the soak never touches the user's files
// even when run by hand.
std::string IsolateFolders() {
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = (parent != nullptr && *parent != '\0') ? parent : "/tmp";
    pattern += "/tessaly-soak-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("bench_soak: mkdtemp");
        std::exit(1);
    }
    std::string root = name.data();
    for (const char* sub : {"home", "config", "tmp", "runtime", "parts"})
        mkdir((root + "/" + sub).c_str(), 0700);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return root;
}

// The interface chosen is a serial port; the USB link is there but never opened.
class NoKivoUSB : public tessaly::TKivoUSB {
public:
    void Init() override {}
    int NumDevices() override { return 0; }
    void OpenConnection(int) override {}
    void CloseConnection() override {}
    int USBStatusLast() override { return 0; }
    std::string USBStatusLastAsString() override { return "Success"; }
    std::string DriverInfoAPIVersionAsString() override { return {}; }
    std::string DriverInfoDriverVersionAsString() override { return {}; }
};

struct Busy {
    Clock::time_point from;
    Clock::time_point to;
};

struct Save {
    const char* kind; // "autosave", "operator", "final"
    int rows;
    double ms;
};

struct Cells {
    std::string info, number, channel, mode, time;
};

Cells Expected(const tessaly::sim::Impulse& impulse) {
    return {std::string(1, impulse.info), std::to_string(impulse.startNumber),
            std::to_string(impulse.channel), std::string(1, impulse.mode),
            tessaly::TimeCellText(impulse.time, 4)};
}

// Checks one part's detection list, row by row, against the impulses the
// simulator played, and that every record also reached the channel table.
class Checker {
public:
    explicit Checker(const tessaly::sim::GeneratorOptions& options) : generator_(options) {}

    bool CheckPart(const std::string& what, const tessaly::Worksheet& table,
                   const tessaly::Worksheet& list, int rows) {
        bool good = true;
        if (list.usedRows() != rows) {
            std::fprintf(stderr, "bench_soak: %s: detection list has %d rows, expected %d\n",
                         what.c_str(), list.usedRows(), rows);
            good = false;
        }
        int tableCells = 0;
        table.forEachCell([&](int, int, std::string_view) { ++tableCells; });
        if (tableCells != list.usedRows()) {
            std::fprintf(stderr, "bench_soak: %s: channel table has %d times for %d records\n",
                         what.c_str(), tableCells, list.usedRows());
            good = false;
        }
        for (int row = 1; row <= list.usedRows(); ++row) {
            const tessaly::sim::Telegram telegram = generator_.Next();
            const Cells want = Expected(telegram.impulse);
            const Cells got{std::string(list.text(row, 1)), std::string(list.text(row, 2)),
                            std::string(list.text(row, 3)), std::string(list.text(row, 4)),
                            std::string(list.text(row, 5))};
            if (row == 1 || row == list.usedRows())
                std::fprintf(stderr, "bench_soak: %s row %d: telegram %llu, number %s, time %s\n",
                             what.c_str(), row, static_cast<unsigned long long>(telegram.index) + 1,
                             got.number.c_str(), got.time.c_str());
            if (got.info != want.info || got.number != want.number || got.channel != want.channel ||
                got.mode != want.mode || got.time != want.time) {
                good = false;
                if (++mismatches_ <= 10)
                    std::fprintf(
                        stderr,
                        "bench_soak: %s row %d: telegram %llu expected '%s|%s|%s|%s|%s'"
                        " got '%s|%s|%s|%s|%s'\n",
                        what.c_str(), row, static_cast<unsigned long long>(telegram.index) + 1,
                        want.info.c_str(), want.number.c_str(), want.channel.c_str(),
                        want.mode.c_str(), want.time.c_str(), got.info.c_str(), got.number.c_str(),
                        got.channel.c_str(), got.mode.c_str(), got.time.c_str());
            }
        }
        checked_ += list.usedRows();
        return good;
    }

    long long checked() const { return checked_; }

private:
    tessaly::sim::Generator generator_;
    long long checked_ = 0;
    int mismatches_ = 0;
};

bool SameCells(const tessaly::Worksheet& a, const tessaly::Worksheet& b) {
    if (a.usedRows() != b.usedRows())
        return false;
    bool same = true;
    a.forEachCell(
        [&](int row, int col, std::string_view text) { same = same && b.text(row, col) == text; });
    int countA = 0;
    int countB = 0;
    a.forEachCell([&](int, int, std::string_view) { ++countA; });
    b.forEachCell([&](int, int, std::string_view) { ++countB; });
    return same && countA == countB;
}

// Times every event the loop delivers, so that a long gap between ticks can be
// put down to the event that held the loop.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Slow {
        Clock::time_point at;
        double ms;
        int type;
        std::string receiver;
    };
    std::vector<Slow> slow;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0)
            return QApplication::notify(receiver, event);
        ++depth_;
        const int type = event->type();
        const auto from = Clock::now();
        bool result = false;
        try {
            result = QApplication::notify(receiver, event);
        } catch (...) {
            --depth_;
            throw;
        }
        --depth_;
        const double ms = Ms(Clock::now() - from);
        if (ms > kSlowEventMs)
            slow.push_back({from, ms, type,
                            std::string(receiver->metaObject()->className()) + " " +
                                receiver->objectName().toStdString()});
        return result;
    }

private:
    static constexpr double kSlowEventMs = 30.0;
    int depth_ = 0;
};

class Soak {
public:
    Soak(int telegrams, std::string root) : telegrams_(telegrams), root_(std::move(root)) {}
    ~Soak() {
        // The window goes first, while the answers it may still ask for exist.
        form_.reset();
        TForm1::SetUsbFactory(nullptr);
        tessaly::SetFileDialogRunner(nullptr);
        tessaly::SetMessageBoxPresenter(nullptr);
    }
    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

    int Run();

private:
    std::string PartPath(int part) const {
        return root_ + "/parts/part" + std::to_string(part) + ".xls";
    }
    int Rows() const { return form_->Table.DataRow - 1; }
    void Error(const std::string& text) {
        errors_.push_back(text);
        std::fprintf(stderr, "bench_soak: %s\n", text.c_str());
    }
    bool StartSimulator();
    void WriteSettings();
    void RecordPlaced();
    void Rotate();
    void Tick();
    void Report(double seconds, long long rssEnd);
    // The longest gap between ticks from `first` on, leaving out those that
    // overlap a clear.
    double LongestStall(std::size_t first, int* over = nullptr) const;
    // Prints the long events since the last call.
    void PrintSlowEvents();
    // The full sheet worked on for kFullSheetTime, with `load` busy threads;
    // returns the longest stall.
    double FullSheet(int load);
    void OpenFullSheet(const std::string& xls);
    std::uintmax_t LogBytes() const;
    bool Verify();

    const int telegrams_;
    const std::string root_;
    std::vector<QString> simArgs_;
    QProcess sim_;
    std::string device_;
    std::optional<TForm1> form_;

    std::vector<std::string> errors_;
    bool clearing_ = false;
    int clearQuestions_ = 0;
    std::deque<std::string> fileChoices_;

    int part_ = 1;
    std::vector<int> partRows_; // rows of every part that was saved and cleared
    long long placed_ = 0;
    Clock::time_point started_;
    Clock::time_point lastPlaced_;

    std::vector<Clock::time_point> ticks_;
    std::vector<long long> placedAtTick_;
    std::vector<double> cpuAtTick_; // ms of CPU time of the loop's thread
    std::vector<Busy> busy_;        // the clears
    std::vector<Save> saves_;
    std::vector<Save> savesTold_; // from the start to the window being told
    std::optional<Save> saving_;  // the save being written
    Clock::time_point savingFrom_;
    std::vector<double> snapshotMs_;
    bool expectPartName_ = false;
    std::optional<Clock::time_point> fullSheetUntil_;
    bool openingFullSheet_ = false;
    double openXlsMs_ = 0;
    double openXlsxMs_ = 0;
    std::vector<double> clearMs_;
    long long rssStart_ = 0;
    std::uintmax_t logStart_ = 0;
    long long rssTablePeak_ = 0; // sampled between saves: what the table itself holds
    long long rssPeak_ = 0;      // the high-water mark, saves included
    std::vector<long long> rssAfterClear_;
    std::vector<long long> placedAfterClear_;
    QTimer tick_;
};

bool Soak::StartSimulator() {
    simArgs_ = {"--pty",      "--unpaced", "--count", QString::number(telegrams_),
                "--channels", "0,1,2,3",   "--gap",   "0.01-0.2",
                "--start",    "06:00:00",  "--seed",  "7",
                "--linger",   "60"};
    sim_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim_.start(KIVO_SIM_PATH, QStringList(simArgs_.begin(), simArgs_.end()));
    if (!sim_.waitForStarted(10000)) {
        Error("kivo-sim did not start: " + sim_.errorString().toStdString());
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!sim_.canReadLine() && Clock::now() < deadline)
        sim_.waitForReadyRead(100);
    device_ = sim_.readLine().trimmed().toStdString();
    if (device_.empty()) {
        Error("kivo-sim named no pseudo-terminal");
        return false;
    }
    return true;
}

void Soak::WriteSettings() {
    tessaly::TRegTools regs;
    regs.WriteString(tessaly::kPortsKey, "COM" + std::to_string(kSimPort), device_);
    regs.WriteInteger(tessaly::kSettingsKey, "Com Port", kSimPort);
    regs.WriteInteger(tessaly::kSettingsKey, "Baud", 115200);
    regs.WriteInteger(tessaly::kSettingsKey, "Autosave Enable", 1);
    // Result telegrams, should any go out, stay on this computer.
    regs.WriteInteger(tessaly::kSettingsKey, "Auto Broadcast", 0);
    regs.WriteString(tessaly::kSettingsKey, "Manual IP", "127.0.0.1");
    regs.WriteInteger(tessaly::kSettingsKey, "Send via UDP", 0);
}

// The operator's check after every record: a full part is saved, the table
// cleared and the next part given its file at once, before the next record
// could pass the sheet's last row.
void Soak::RecordPlaced() {
    ++placed_;
    lastPlaced_ = Clock::now();
    if (Rows() >= kPartRows)
        Rotate();
}

void Soak::Rotate() {
    TForm1& form = *form_;
    const int rows = Rows();
    rssTablePeak_ = std::max(rssTablePeak_, RssBytes());
    // What a save costs the window's thread first: a snapshot of the table.
    for (int i = 0; i < 5; ++i) {
        const auto at = Clock::now();
        const tessaly::Workbook snapshot = form.Backup->book().snapshot();
        snapshotMs_.push_back(Ms(Clock::now() - at));
    }

    const auto from = Clock::now();
    form.Save1Click(form.Save1); // written in the background
    const auto saved = Clock::now();
    saves_.push_back({"operator", rows, Ms(saved - from)});

    clearing_ = true;
    form.ClearTable1Click(form.ClearTable1);
    clearing_ = false;
    const auto cleared = Clock::now();
    clearMs_.push_back(Ms(cleared - saved));
    busy_.push_back({saved, cleared});
    if (Rows() != 0 || form.Table.TableRow != 1)
        Error("the table was not cleared after part " + std::to_string(part_));
    partRows_.push_back(rows);

    ++part_;
    fileChoices_.push_back(PartPath(part_));
    const auto asFrom = Clock::now();
    try {
        // Written once the part before it is.
        form.SaveasClick(form.Saveas);
    } catch (const std::exception& e) {
        Error("saving part " + std::to_string(part_) + " failed: " + e.what());
    }
    saves_.push_back({"operator", Rows(), Ms(Clock::now() - asFrom)});
    expectPartName_ = true;
    rssAfterClear_.push_back(RssBytes());
    placedAfterClear_.push_back(placed_);
    std::fprintf(stderr,
                 "bench_soak: part %d: %d rows, save handed over in %.2f ms, cleared in %.1f ms, "
                 "VmRSS after %.1f MB\n",
                 part_ - 1, rows, saves_[saves_.size() - 2].ms, clearMs_.back(),
                 static_cast<double>(rssAfterClear_.back()) / 1048576.0);
}

void Soak::Tick() {
    const auto now = Clock::now();
    ticks_.push_back(now);
    placedAtTick_.push_back(placed_);
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    cpuAtTick_.push_back(static_cast<double>(cpu.tv_sec) * 1e3 +
                         static_cast<double>(cpu.tv_nsec) / 1e6);
    // Between saves only: what the table itself holds (and what the saving
    // thread keeps for the next save).
    if (ticks_.size() % kRssEveryTicks == 0 && !form_->Saving())
        rssTablePeak_ = std::max(rssTablePeak_, RssBytes());
    // The saves in the background: from the start to the window being told.
    TForm1& form = *form_;
    if (form.Saving() && !saving_) {
        saving_ = Save{"save", Rows(), 0};
        savingFrom_ = now;
    } else if (!form.Saving() && saving_) {
        saving_->ms = Ms(now - savingFrom_);
        savesTold_.push_back(*saving_);
        saving_.reset();
    }
    if (expectPartName_ && !form.Saving()) {
        expectPartName_ = false;
        if (form.WorkbookFileName != PartPath(part_))
            Error("the workbook did not move to part " + std::to_string(part_));
    }
    const bool ended = fullSheetUntil_
                           ? now >= *fullSheetUntil_
                           : placed_ >= telegrams_ || now - lastPlaced_ > kNoProgressLimit;
    if (ended) {
        tick_.stop();
        QApplication::exit(0);
    }
}

int Soak::Run() {
    tessaly::SetRegional({".", ":"});
    tessaly::SetMessageBoxPresenter(
        [this](const std::string& text, const std::string& caption, int flags) {
            if (clearing_ && (flags & tessaly::mb::YesNo) != 0 && form_ &&
                text == form_->Messages[tessaly::msg::ClearDataSure]) {
                ++clearQuestions_;
                return tessaly::mb::IdYes;
            }
            Error("message box: \"" + text + "\" (" + caption + ")");
            return (flags & tessaly::mb::YesNo) != 0 ? tessaly::mb::IdNo : tessaly::mb::IdOk;
        });
    tessaly::SetFileDialogRunner([this](tessaly::TFileDialog& dialog) {
        if (fileChoices_.empty()) {
            Error("unexpected file dialog");
            return false;
        }
        dialog.FileName = fileChoices_.front();
        fileChoices_.pop_front();
        return true;
    });
    TForm1::SetUsbFactory([] { return std::make_unique<NoKivoUSB>(); });

    if (!StartSimulator())
        return 1;
    WriteSettings();

    started_ = Clock::now();
    form_.emplace();
    TForm1& form = *form_;
    form.FormCreate(&form);
    // The port is open and bytes wait, but none is read before the loop runs:
    // the operator's check goes in after the window's own record sink.
    if (!form.SerialReader->ok() || Rows() != 0) {
        Error("the simulator's port did not open: " + form.PanelText(7));
        return 1;
    }
    // Each read's bytes go to the window first; the records they completed
    // are placed by then.
    auto handOn = form.SerialReader->OnBytesReceived;
    form.SerialReader->OnBytesReceived = [this, handOn](tessaly::TNVComThread* sender,
                                                        std::string_view bytes) {
        const int before = Rows();
        handOn(sender, bytes);
        for (int r = before; r < Rows(); ++r)
            RecordPlaced();
    };
    tessaly::CreateDialogs(form);
    form.show();
    if (!form.Autosave1->isChecked()) {
        Error("autosave is off");
        return 1;
    }

    // The first part gets its name as the operator gives it: Save as.
    fileChoices_.push_back(PartPath(part_));
    form.SaveasClick(form.Saveas);

    // Autosave as the window wires it, with every save timed.
    if (!QObject::disconnect(form.AutoSaveTimer, &QTimer::timeout, &form, nullptr)) {
        Error("the autosave timer is wired otherwise than expected");
        return 1;
    }
    QObject::connect(form.AutoSaveTimer, &QTimer::timeout, &form, [this, &form] {
        const bool saving = form.Backup->Modified();
        const int rows = Rows();
        const auto from = Clock::now();
        form.AutoSaveTimerTimer(form.AutoSaveTimer);
        const auto to = Clock::now();
        if (saving) {
            saves_.push_back({"autosave", rows, Ms(to - from)});
            std::fprintf(stderr, "bench_soak: autosave of %d rows handed over in %.2f ms\n", rows,
                         saves_.back().ms);
        }
    });

    rssStart_ = RssBytes();
    rssTablePeak_ = rssStart_;
    logStart_ = LogBytes();
    lastPlaced_ = Clock::now();
    ticks_.reserve(200000);
    placedAtTick_.reserve(200000);
    cpuAtTick_.reserve(200000);
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(kTickMs);
    QObject::connect(&tick_, &QTimer::timeout, [this] { Tick(); });
    tick_.start();
    QApplication::exec();
    const double seconds = std::chrono::duration<double>(lastPlaced_ - started_).count();
    const long long rssEnd = RssBytes();
    // The high-water mark also holds the moments inside saves, where no tick samples.
    rssPeak_ = std::max(rssTablePeak_, StatusBytes("VmHWM:"));

    form.Autosave1->setChecked(false);
    form.Autosave1Click(form.Autosave1);
    const auto from = Clock::now();
    const int finalRows = Rows();
    // The last part waits for its file: what is in memory is checked against it.
    if (form.SaveWorkbook() != TForm1::SaveOutcome::Saved)
        Error("the last part was not saved");
    if (expectPartName_ && form.WorkbookFileName != PartPath(part_))
        Error("the workbook did not move to part " + std::to_string(part_));
    expectPartName_ = false;
    savesTold_.push_back({"final", finalRows, Ms(Clock::now() - from)});
    form.SerialReader->ClosePort();

    if (placed_ != telegrams_)
        Error("only " + std::to_string(placed_) + " of " + std::to_string(telegrams_) +
              " telegrams were placed: " + std::to_string(telegrams_ - placed_) + " lost");
    if (clearQuestions_ != static_cast<int>(partRows_.size()))
        Error("Clear Table asked " + std::to_string(clearQuestions_) + " times for " +
              std::to_string(partRows_.size()) + " parts");

    // It may have ended already, once the reader had taken its last byte.
    if (sim_.state() != QProcess::NotRunning && !sim_.waitForFinished(20000)) {
        Error("kivo-sim did not end");
        sim_.kill();
        sim_.waitForFinished(5000);
    } else if (sim_.exitStatus() != QProcess::NormalExit || sim_.exitCode() != 0) {
        Error("kivo-sim ended with status " + std::to_string(sim_.exitCode()));
    }

    const bool verified = Verify();
    std::fprintf(stderr, "bench_soak: %lld records in %.1f s, %zu parts\n", placed_, seconds,
                 partRows_.size() + 1);
    Report(seconds, rssEnd);

    // The full sheet: on its own, then with a busy thread on half the cores
    // (another job on the machine), then on every core; then opened again.
    const double quiet = FullSheet(0);
    const int cores = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    const double half = FullSheet(std::max(1, cores / 2));
    const double all = FullSheet(cores);
    OpenFullSheet(root_ + "/parts/full.xls");
    std::printf("BENCH soak_full_sheet_longest_stall %.1f ms\n", quiet);
    std::printf("BENCH soak_full_sheet_longest_stall_half_cores_busy %.1f ms\n", half);
    std::printf("BENCH soak_full_sheet_longest_stall_all_cores_busy %.1f ms\n", all);
    std::printf("BENCH soak_cores %d cores\n", cores);
    std::printf("BENCH soak_open_65535_ms %.1f ms\n", openXlsMs_);
    std::printf("BENCH soak_open_xlsx_65535_ms %.1f ms\n", openXlsxMs_);
    return verified && errors_.empty() ? 0 : 1;
}

double Soak::FullSheet(int load) {
    TForm1& form = *form_;
    const std::string full = root_ + "/parts/full.xls";
    if (load == 0) {
        // The table grows to a full sheet (the simulator has ended: records
        // straight into the window's sink), and gets its own file.
        for (int i = Rows(); i < kPartRows; ++i)
            form.BackupReceived(nullptr, ' ', i % 10000, i % 4, ' ', 300000000 + i * 2000, "");
        fileChoices_.push_back(full);
        if (form.SaveWorkbookAs() != TForm1::SaveOutcome::Saved)
            Error("the full sheet was not saved");
    }
    // A busy thread on every core, at the window's own priority.
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < load; ++i)
        busy.emplace_back([&stop] {
            volatile unsigned long long spin = 0;
            while (!stop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    // The operator types a bib every kBibEveryMs while autosave writes every
    // five seconds.
    const std::size_t firstTick = ticks_.size();
    const std::size_t firstSave = savesTold_.size();
    int bib = 0;
    QTimer typing;
    typing.setInterval(kBibEveryMs);
    QObject::connect(&typing, &QTimer::timeout, [&] {
        ++bib;
        form.Backup->book().setTextAt(tessaly::kChannelTableSheet, 1 + bib % kPartRows, 12,
                                      std::to_string(bib));
    });
    form.AutoSaveTimer->setInterval(TForm1::kAutoSaveInterval);
    form.Autosave1->setChecked(true);
    form.Autosave1Click(form.Autosave1);
    fullSheetUntil_ = Clock::now() + kFullSheetTime;
    typing.start();
    tick_.start();
    QApplication::exec();
    typing.stop();
    fullSheetUntil_.reset();
    form.Autosave1->setChecked(false);
    form.Autosave1Click(form.Autosave1);
    stop = true;
    for (std::thread& t : busy)
        t.join();
    form.FinishSaves();

    const double longest = LongestStall(firstTick + 1);
    PrintSlowEvents();
    double saveMax = 0;
    for (std::size_t i = firstSave; i < savesTold_.size(); ++i)
        saveMax = std::max(saveMax, savesTold_[i].ms);
    std::fprintf(stderr,
                 "bench_soak: full sheet with %d busy threads: %d bibs, %zu autosaves (longest "
                 "%.1f ms to be told), longest stall %.1f ms\n",
                 load, bib, savesTold_.size() - firstSave, saveMax, longest);
    if (savesTold_.size() - firstSave < 5)
        Error("the full sheet was autosaved only " + std::to_string(savesTold_.size() - firstSave) +
              " times");
    return longest;
}

void Soak::OpenFullSheet(const std::string& xls) {
    TForm1& form = *form_;
    const std::string xlsx = root_ + "/parts/full.xlsx";
    fileChoices_.push_back(xlsx);
    if (form.SaveWorkbookAs() != TForm1::SaveOutcome::Saved)
        Error("the full sheet was not saved as .xlsx");
    // The middle of three opens of each.
    const auto open = [&](const std::string& path, double& ms) {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            fileChoices_.push_back(path);
            const auto from = Clock::now();
            form.open1Click(form.open1);
            times.push_back(Ms(Clock::now() - from));
            if (form.WorkbookFileName != path || Rows() != kPartRows)
                Error("opening " + path + " gave " + std::to_string(Rows()) + " rows");
        }
        std::sort(times.begin(), times.end());
        ms = times[1];
        std::fprintf(stderr, "bench_soak: Open of %s in %.1f, %.1f and %.1f ms\n", path.c_str(),
                     times[0], times[1], times[2]);
    };
    open(xls, openXlsMs_);
    open(xlsx, openXlsxMs_);
}

std::uintmax_t Soak::LogBytes() const {
    std::error_code ec;
    const std::string& name = form_->Log.LogFileName();
    const std::uintmax_t size = name.empty() ? 0 : std::filesystem::file_size(name, ec);
    return ec ? 0 : size;
}

bool Soak::Verify() {
    const tessaly::sim::ParseResult parsed = tessaly::sim::ParseCommandLine([this] {
        std::vector<std::string> args;
        for (const QString& a : simArgs_)
            args.push_back(a.toStdString());
        return args;
    }());
    if (!parsed.error.empty()) {
        Error("the simulator's options do not parse: " + parsed.error);
        return false;
    }
    Checker checker(parsed.options.generator);
    bool good = true;
    long long total = 0;
    for (std::size_t i = 0; i < partRows_.size(); ++i) {
        const int part = static_cast<int>(i) + 1;
        std::vector<tessaly::Worksheet> sheets;
        try {
            tessaly::ReadXls(PartPath(part), sheets);
        } catch (const std::exception& e) {
            Error("part " + std::to_string(part) + " cannot be read: " + e.what());
            return false;
        }
        if (sheets.size() != 2) {
            Error("part " + std::to_string(part) + " has " + std::to_string(sheets.size()) +
                  " sheets");
            return false;
        }
        good = checker.CheckPart("part" + std::to_string(part) + ".xls", sheets[0], sheets[1],
                                 partRows_[i]) &&
               good;
        total += sheets[1].usedRows();
    }
    // The last part: the table in memory, and its saved file must hold the same.
    const tessaly::Workbook& book = form_->Backup->book();
    const tessaly::Worksheet& table = book.sheetAt(tessaly::kChannelTableSheet);
    const tessaly::Worksheet& list = book.sheetAt(tessaly::kDetectionListSheet);
    good = checker.CheckPart("table in memory", table, list, Rows()) && good;
    total += list.usedRows();
    std::vector<tessaly::Worksheet> last;
    try {
        tessaly::ReadXls(PartPath(part_), last);
        if (last.size() != 2 || !SameCells(last[0], table) || !SameCells(last[1], list))
            Error("part" + std::to_string(part_) + ".xls differs from the table in memory");
    } catch (const std::exception& e) {
        Error("part " + std::to_string(part_) + " cannot be read: " + e.what());
    }
    if (total != telegrams_) {
        Error("the parts and the table hold " + std::to_string(total) + " records of " +
              std::to_string(telegrams_) + " sent: " + std::to_string(telegrams_ - total) +
              " lost");
        good = false;
    }
    std::fprintf(stderr, "bench_soak: %lld records checked against the telegrams sent: %s\n",
                 checker.checked(), good ? "all there, in order" : "MISMATCH");
    return good;
}

void Soak::PrintSlowEvents() {
    // Long events that held no clear: what a stall would come from.
    auto* timed = dynamic_cast<TimedApplication*>(QCoreApplication::instance());
    if (timed == nullptr)
        return;
    for (const TimedApplication::Slow& e : timed->slow) {
        const auto end = e.at + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double, std::milli>(e.ms));
        const bool heldBusy = std::any_of(
            busy_.begin(), busy_.end(), [&](const Busy& x) { return x.from < end && x.to > e.at; });
        if (!heldBusy)
            std::fprintf(stderr, "bench_soak: event %d to %s took %.1f ms at %.3f s\n", e.type,
                         e.receiver.c_str(), e.ms,
                         std::chrono::duration<double>(e.at - started_).count());
    }
    timed->slow.clear();
}

double Soak::LongestStall(std::size_t first, int* over) const {
    // Gaps between ticks that overlap no clear (busy_ is in time order).
    std::vector<std::pair<double, std::size_t>> gaps; // (ms, tick)
    std::size_t b = 0;
    for (std::size_t i = std::max<std::size_t>(first, 1); i < ticks_.size(); ++i) {
        const auto from = ticks_[i - 1];
        const auto to = ticks_[i];
        while (b < busy_.size() && busy_[b].to <= from)
            ++b;
        if (b < busy_.size() && busy_[b].from < to)
            continue;
        gaps.emplace_back(Ms(to - from), i);
    }
    std::sort(gaps.begin(), gaps.end(), std::greater<>());
    if (over != nullptr)
        *over = static_cast<int>(std::count_if(gaps.begin(), gaps.end(),
                                               [](const auto& g) { return g.first > kStallMs; }));
    // The longest ones: how many records the loop placed meanwhile and how long
    // it ran on the CPU (far less than the gap: the system held the thread,
    // not the program).
    for (std::size_t k = 0; k < std::min<std::size_t>(gaps.size(), 3); ++k) {
        const std::size_t i = gaps[k].second;
        std::fprintf(stderr,
                     "bench_soak: gap of %.1f ms at %.3f s, %lld records placed during it, "
                     "%.1f ms on the CPU\n",
                     gaps[k].first, std::chrono::duration<double>(ticks_[i - 1] - started_).count(),
                     placedAtTick_[i] - placedAtTick_[i - 1], cpuAtTick_[i] - cpuAtTick_[i - 1]);
    }
    return gaps.empty() ? 0.0 : gaps.front().first;
}

void Soak::Report(double seconds, long long rssEnd) {
    int over = 0;
    const double longest = LongestStall(1, &over);
    double longestWithClears = 0;
    for (std::size_t i = 1; i < ticks_.size(); ++i)
        longestWithClears = std::max(longestWithClears, Ms(ticks_[i] - ticks_[i - 1]));
    PrintSlowEvents();
    std::fprintf(stderr,
                 "bench_soak: %zu ticks of a %d ms timer; longest gap %.1f ms counting the "
                 "clears\n",
                 ticks_.size(), kTickMs, longestWithClears);

    double uiMax = 0;
    int autosaves = 0;
    for (const Save& s : saves_) {
        uiMax = std::max(uiMax, s.ms);
        if (std::strcmp(s.kind, "autosave") == 0)
            ++autosaves;
    }
    double saveMax = 0;
    int largestRows = 0;
    double largestMs = 0;
    for (const Save& s : savesTold_) {
        saveMax = std::max(saveMax, s.ms);
        if (s.rows > largestRows) {
            largestRows = s.rows;
            largestMs = s.ms;
        } else if (s.rows == largestRows) {
            largestMs = std::max(largestMs, s.ms);
        }
    }
    std::vector<double> snapshots = snapshotMs_;
    std::sort(snapshots.begin(), snapshots.end());
    std::fprintf(stderr, "bench_soak: %zu saves (%d autosaves); longest clear %.1f ms\n",
                 saves_.size(), autosaves,
                 clearMs_.empty() ? 0.0 : *std::max_element(clearMs_.begin(), clearMs_.end()));

    // The most rows the table held at once: a whole part, or the whole run when shorter.
    const double heldMost =
        static_cast<double>(std::max<long long>(1, std::min<long long>(placed_, kPartRows)));
    std::fprintf(stderr,
                 "bench_soak: VmRSS after start-up %.1f MB, most between saves %.1f MB, "
                 "high-water mark %.1f MB; the growths to these are per row of the largest "
                 "part (%.0f), the end growth per record of the run\n",
                 static_cast<double>(rssStart_) / 1048576.0,
                 static_cast<double>(rssTablePeak_) / 1048576.0,
                 static_cast<double>(rssPeak_) / 1048576.0, heldMost);

    std::printf("BENCH soak_telegrams %lld telegrams\n", placed_);
    std::printf("BENCH soak_rate %.0f records/s\n", seconds > 0 ? placed_ / seconds : 0.0);
    std::printf("BENCH soak_memory_table_growth %.1f bytes/record\n",
                static_cast<double>(rssTablePeak_ - rssStart_) / heldMost);
    std::printf("BENCH soak_memory_peak_growth %.1f bytes/record\n",
                static_cast<double>(rssPeak_ - rssStart_) / heldMost);
    std::printf("BENCH soak_memory_end_growth %.1f bytes/record\n",
                placed_ > 0 ? static_cast<double>(rssEnd - rssStart_) / static_cast<double>(placed_)
                            : 0.0);
    // The program's log takes a line per record and is cut only when it is opened.
    std::printf("BENCH soak_log_growth %.1f bytes/record\n",
                placed_ > 0 ? (static_cast<double>(LogBytes()) - static_cast<double>(logStart_)) /
                                  static_cast<double>(placed_)
                            : 0.0);
    if (rssAfterClear_.size() >= 2) {
        // From the first cleared table to the last: what the parts leave behind.
        const long long records = placedAfterClear_.back() - placedAfterClear_.front();
        std::printf("BENCH soak_memory_drift_between_parts %.2f bytes/record\n",
                    static_cast<double>(rssAfterClear_.back() - rssAfterClear_.front()) /
                        static_cast<double>(records));
    }
    std::printf("BENCH soak_longest_stall %.1f ms\n", longest);
    std::printf("BENCH soak_longest_stall_with_clears %.1f ms\n", longestWithClears);
    std::printf("BENCH soak_stalls_over_100ms %d stalls\n", over);
    std::printf("BENCH soak_save_ui_max_ms %.2f ms\n", uiMax);
    std::printf("BENCH soak_save_max_ms %.1f ms\n", saveMax);
    std::printf("BENCH soak_save_%d_ms %.1f ms\n", largestRows, largestMs);
    if (!snapshots.empty()) {
        std::printf("BENCH soak_snapshot_%d_ms %.3f ms\n", kPartRows,
                    snapshots[snapshots.size() / 2]);
        std::printf("BENCH soak_snapshot_%d_max_ms %.3f ms\n", kPartRows, snapshots.back());
    }
    std::printf("BENCH soak_saves %zu saves\n", saves_.size());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int telegrams = kDefaultTelegrams;
    if (argc > 1) {
        telegrams = std::atoi(argv[1]);
        if (telegrams <= 0) {
            std::fprintf(stderr, "usage: bench_soak [TELEGRAMS]\n");
            return 2;
        }
    }
    const std::string root = IsolateFolders();
    TimedApplication app(argc, argv);
    int status = 1;
    {
        // The window writes its settings and log as it closes: close it before the
        // folder goes.
        Soak soak(telegrams, root);
        status = soak.Run();
    }
    if (status == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    } else {
        std::fprintf(stderr, "bench_soak: settings, log and parts kept in %s\n", root.c_str());
    }
    return status;
}
