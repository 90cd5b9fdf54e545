/*
 * Runs the replay tool. It parses the arguments, then lays any --set values over the user's stored
 * settings, keeping them in memory only. It then takes one of two paths. With --journal, the
 * journal is read and restored into a fresh workbook, which is written to the output unless that
 * output is the workbook the journal continues from. Otherwise the capture is read whole and a
 * channel table is set up from the settings, either fresh or below an opened workbook. The bytes
 * are fed in fixed pieces through a record road whose records land in the table, and the workbook
 * is written. Bad usage returns kReplayUsage; a read or write that fails returns kReplayFailed.
 */
#include "app/replay.h"

#include "app/journal_restore.h"

#include "app/messages.h"
#include "app/settings.h"
#include "core/channel_table.h"
#include "core/journal.h"
#include "core/kivo/road_binding.h"
#include "core/xls/xls_file.h"
#include "core/xlsx/workbook_file.h"
#include "tools/files.h"
#include "tools/journal_file.h"
#include "tools/message_box.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace tessaly {

namespace {

// Reads the user's settings and keeps every write of this run to itself, so
// that defaults and --set values never reach the store.
class OverlayRegistry final : public RegistryBackend {
public:
    explicit OverlayRegistry(std::shared_ptr<RegistryBackend> below) : below_(std::move(below)) {}

    // The overlay answers first, so a --set value hides the stored one. Only when it has none is
    // the user's store asked. A null below_, or a store that throws RegistryError, reads as no
    // value and leaves the caller's default in force.
    std::optional<RegValue> Read(std::string_view key, std::string_view name) override {
        if (auto value = overlay_.Read(key, name))
            return value;
        try {
            return below_ ? below_->Read(key, name) : std::nullopt;
        } catch (const RegistryError&) {
            return std::nullopt; // an unreadable store: the defaults serve
        }
    }
    // Writes go to the in-memory overlay only and never reach below_, so this run cannot change
    // the stored settings.
    void Write(std::string_view key, std::string_view name, const RegValue& value) override {
        overlay_.Write(key, name, value);
    }
    // Lists only what this run wrote, not the stored values beneath it.
    std::vector<std::pair<std::string, RegValue>> Values(std::string_view key) override {
        return overlay_.Values(key);
    }

private:
    std::shared_ptr<RegistryBackend> below_;
    MemoryRegistry overlay_;
};

// Holds the parsed command line. An empty string means the option was not given. sets keeps every
// --set pair in the order given, duplicates included.
struct Options {
    bool usb = false;
    std::string open;
    std::string output;
    std::string capture;
    std::string journal;
    std::vector<std::pair<std::string, std::string>> sets;
};

// Parses the command line; returns a message for bad usage.
std::optional<std::string> Parse(const std::vector<std::string>& args, Options& o, bool& help) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as this option's value and moves i past it, so the loop does not
        // read it again. It gives nullopt when the option is the last argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            help = true;
        } else if (a == "--usb") {
            o.usb = true;
        } else if (a == "--open") {
            auto v = value();
            if (!v)
                return "--open needs a workbook";
            o.open = *v;
        } else if (a == "--journal") {
            auto v = value();
            if (!v)
                return "--journal needs a journal file";
            o.journal = *v;
        } else if (a == "-o" || a == "--output") {
            auto v = value();
            if (!v)
                return "-o needs an output file";
            o.output = *v;
        } else if (a == "--set") {
            auto v = value();
            if (!v)
                return "--set needs NAME=VALUE";
            const auto eq = v->find('=');
            // eq == 0 rejects an empty name such as "=5". An empty value, as in "NAME=", passes.
            if (eq == std::string::npos || eq == 0)
                return "--set needs NAME=VALUE, not \"" + *v + "\"";
            o.sets.emplace_back(v->substr(0, eq), v->substr(eq + 1));
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option " + a;
        } else if (o.capture.empty()) {
            o.capture = a;
        } else {
            return "only one capture file, not also \"" + a + "\"";
        }
    }
    // Help skips every check below, so "--help" alone, without capture or output, is accepted.
    // Errors found in the loop above still win, because they return before this point.
    if (help)
        return std::nullopt;
    // A journal run takes its table from the journal only, so besides --journal it accepts just
    // -o.
    if (!o.journal.empty() && (!o.capture.empty() || o.usb || !o.open.empty() || !o.sets.empty()))
        return "--journal takes no capture, --usb, --open or --set";
    if (o.capture.empty() && o.journal.empty())
        return "no capture file given";
    if (o.output.empty())
        return "no output file given (-o OUT.xls)";
    return std::nullopt;
}

// Applies the --set values to the run's settings; returns a message for a name
// or value that does not fit.
std::optional<std::string> ApplySets(const Options& o, RegistryBackend& settings) {
    for (const auto& [name, text] : o.sets) {
        // Only names of the Settings key are accepted. The entry's own stored name is the one
        // written, and its type decides how the text is read.
        const StoredValue* entry = FindStoredValue(kSettingsKey, name);
        if (entry == nullptr)
            return "--set: \"" + name + "\" is no stored setting";
        if (entry->type == StoredType::Text) {
            settings.Write(kSettingsKey, entry->name, RegValue::Text(text));
            continue;
        }
        std::int32_t number = 0;
        // The number must fill the whole text and fit in 32 bits. "12" passes; "12ms", " 12" and
        // "4294967296" fail, the last with result_out_of_range.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size())
            return std::string("--set: \"")
                .append(name)
                .append("\" takes a whole number, not \"")
                .append(text)
                .append("\"");
        settings.Write(kSettingsKey, entry->name, RegValue::Integer(number));
    }
    return std::nullopt;
}

// Reads the whole file as raw bytes. An empty file counts as read and gives empty bytes.
bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

// Printed after every usage error as well as for --help.
std::string ReplayUsage() {
    return "Usage: tessaly-replay [--usb] [--open IN.xls] [--set \"NAME=VALUE\"]... -o OUT.xls "
           "CAPTURE\n"
           "       tessaly-replay --journal JOURNAL -o OUT.xls\n"
           "\n"
           "Rebuilds the channel table and the detection list from a raw capture, as\n"
           "Tessaly would have built them while reading the device, and saves them as\n"
           "an Excel workbook.\n"
           "\n"
           "  CAPTURE          without --usb: the bytes as they came over the serial line\n"
           "                   (DebugFiletessaly-serial.capture, which Tessaly keeps\n"
           "                   beside its log in the temporary folder while the setting\n"
           "                   \"Capture Enable\" is 1).\n"
           "  --usb            CAPTURE holds the bytes as they came over USB\n"
           "                   (DebugFiletessaly-usb.capture). Either way the bytes are\n"
           "                   cut into lines and checked as Tessaly does for both\n"
           "                   links: \"KIVO:\" lines are dropped, every other line that\n"
           "                   is no record is counted and told.\n"
           "  --open IN.xls    start from this workbook and go on below its data, as\n"
           "                   Tessaly does after opening it.\n"
           "  --set NAME=VALUE override one value of the Settings key for this run only,\n"
           "                   by its stored name, e.g. --set \"Channel 1 Corresponding Time=0\"\n"
           "                   or --set \"Corresponding Time 0=2500\". The channel columns,\n"
           "                   groups and windows otherwise come from your stored\n"
           "                   settings. Nothing is written to the settings.\n"
           "  --journal JOURNAL  write the table that restoring this session journal\n"
           "                   gives (journals live in ~/.local/state/tessaly; one left\n"
           "                   by a session that ended abnormally, or set aside). The\n"
           "                   workbook it continues from is read where it was saved.\n"
           "  -o OUT.xls       the workbook to write (replaced whole, or left as it was).\n"
           "  -h, --help       show this help.\n"
           "\n"
           "Prints \"N records placed, M lines rejected\" (with --journal: \"N records and\n"
           "M edits restored, K damaged bytes dropped\"); each rejected line's reason\n"
           "goes to standard error. Exit status: 0 done, 1 a capture that cannot be read,\n"
           "a workbook that cannot be opened or an output that cannot be written (nothing\n"
           "half-written is left), 2 bad usage.\n";
}

namespace {

// Rebuilds a table from a journal alone and never reads the capture or the channel settings. The
// journal is restored into an empty workbook, with the output's folder passed along. The result is
// written only if the restore does not throw.
int RestoreFromJournal(const Options& o, std::ostream& out, std::ostream& err) {
    std::string bytes;
    std::string error;
    if (!ReadJournalFile(o.journal, bytes, error)) {
        err << "tessaly-replay: cannot read the journal " << o.journal << ": " << error << "\n";
        return kReplayFailed;
    }
    // The output never replaces the workbook the journal continues from:
    // when that file changed since, it holds another session's times.
    {
        // Only a journal whose head was read names a base file to compare against.
        const JournalSummary head = SummarizeJournal(bytes);
        std::error_code ec;
        // equivalent compares the files themselves, so another spelling of the same path is caught
        // too. When it cannot tell and ec is set, the check gives way and the write goes ahead.
        if (head.headRead && !head.base.file.empty() &&
            std::filesystem::equivalent(head.base.file, o.output, ec) && !ec) {
            err << "tessaly-replay: " << o.output
                << " is the workbook the journal continues from; write the restored table to "
                   "another file\n";
            return kReplayFailed;
        }
    }
    Workbook book;
    RestoredJournal restored;
    try {
        // A JournalError here returns before anything is written.
        restored = RestoreSessionJournal(bytes, book, FolderOf(o.output));
    } catch (const JournalError& e) {
        err << "tessaly-replay: cannot restore " << o.journal << ": " << e.what() << "\n";
        return kReplayFailed;
    }
    const JournalSummary& summary = restored.summary;
    // The workbook the journal continues from is used only as the session
    // saved it; otherwise the output holds the changes after it alone.
    if (!restored.baseProblem.empty())
        err << "tessaly-replay: the workbook " << summary.base.file
            << " the journal continues from was not used (" << restored.baseProblem
            << "); only the " << summary.records << " records and " << summary.edits
            << " edits after its last save are in " << o.output
            << "; the times saved before are in that workbook as the session saved it, or in "
               "its backup copies\n";
    try {
        // A failed write returns kReplayFailed before the counts are printed, so the counts appear
        // only for a written output.
        WriteWorkbookFile(book, o.output);
    } catch (const XlsError& e) {
        err << "tessaly-replay: cannot write " << o.output << ": " << e.what() << "\n";
        return kReplayFailed;
    }
    out << summary.records << " records and " << summary.edits << " edits restored, "
        << summary.droppedBytes << " damaged bytes dropped\n";
    return kReplayOk;
}

} // namespace

int RunReplay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o;
    bool help = false;
    if (const auto problem = Parse(args, o, help)) {
        // The reason and then the full usage both go to err, with exit status 2.
        err << "tessaly-replay: " << *problem << "\n\n" << ReplayUsage();
        return kReplayUsage;
    }
    if (help) {
        out << ReplayUsage();
        return kReplayOk;
    }

    // ApplySets must run before LoadChannelSettings reads these settings; otherwise the overrides
    // would not reach the table.
    auto settings = std::make_shared<OverlayRegistry>(UserRegistry());
    if (const auto problem = ApplySets(o, *settings)) {
        err << "tessaly-replay: " << *problem << "\n\n" << ReplayUsage();
        return kReplayUsage;
    }

    if (!o.journal.empty())
        return RestoreFromJournal(o, out, err);

    std::string capture;
    if (!ReadFile(o.capture, capture)) {
        err << "tessaly-replay: cannot read the capture " << o.capture << "\n";
        return kReplayFailed;
    }

    Workbook book;
    ChannelTable table(book);
    TRegTools regs(settings);
    // The channel settings are read here, before any record arrives, so each record is placed with
    // the same --set values.
    LoadChannelSettings(regs, table);

    if (!o.open.empty()) {
        std::vector<Worksheet> sheets;
        try {
            ReadWorkbookFile(o.open, sheets);
        } catch (const XlsError& e) {
            err << "tessaly-replay: cannot open the workbook: " << e.what() << "\n";
            return kReplayFailed;
        }
        book.replaceSheets(std::move(sheets));
        // A workbook with fewer than two sheets is given another one, named as the day-time sheet,
        // before the table resumes below its existing rows.
        if (book.sheetCount() < 2) {
            book.insertSheets(2, 1);
            book.setSheetName(1, kDefaultMessages[SlotNumber(msg::DayTimeSheet)]);
        }
        table.SetColumnTitles();
        table.ResumeBelowExistingRows();
    } else {
        table.SetupSheets(kDefaultMessages[SlotNumber(msg::DayTimeSheet)],
                          kDefaultMessages[SlotNumber(msg::LastDetectionSheet)]);
        table.SetColumnTitles();
    }

    // Both links' captures go through the same record road, logged as the
    // window logs it; only the link's name differs.
    RecordRoad road;
    // Each record goes to the table's BackupReceived with its fields as delivered. Each line the
    // road logs, rejection reasons included, goes to err. The link name is the only thing --usb
    // changes.
    BindLoggedRoad(
        road, o.usb ? "USB" : "Serial", nullptr,
        [&table](const void* sender, char info, int start, int channel, char mode, int time,
                 const char* kivo) {
            table.BackupReceived(sender, info, start, channel, mode, time, kivo);
        },
        [&err](std::string_view line) { err << line << "\n"; });
    // Pieces the size a port read brings, so lines split across them as on the line.
    constexpr std::size_t kPiece = 4096;
    // For example, a 10000-byte capture is fed as 4096, 4096 and 1808 bytes; substr clips the last
    // piece at the capture's end.
    for (std::size_t pos = 0; pos < capture.size(); pos += kPiece)
        road.Feed(std::string_view(capture).substr(pos, kPiece));
    // End must follow the last Feed, because the counts printed below are read after it.
    road.End();

    try {
        WriteWorkbookFile(book, o.output);
    } catch (const XlsError& e) {
        err << "tessaly-replay: cannot write " << o.output << ": " << e.what() << "\n";
        return kReplayFailed;
    }
    const RecordRoad::Counts& counts = road.counts();
    // Rejected and failed lines are printed as one sum: 3 rejected plus 1 failed prints "4 lines
    // rejected".
    out << counts.records << " records placed, " << counts.rejected + counts.failed
        << " lines rejected\n";
    return kReplayOk;
}

} // namespace tessaly
