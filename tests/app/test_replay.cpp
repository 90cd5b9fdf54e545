/*
 * Drives the replay tool through RunReplay and as a built program. A serial or USB capture is
 * split into telegrams, the valid ones are placed into a DayTime and a LastDetection sheet, and
 * the rejected ones are reported on the error stream. The Replay fixture gives each test a fresh
 * folder, writes inputs into it and collects both streams per run. Parameterized suites cover
 * format pairs, failing command lines and locales, and the last tests load channel settings
 * through a registry backend that records its writes.
 */
#include "app/replay.h"
#include "app/settings.h"
#include "core/channel_table.h"
#include "core/xls/xls_file.h"
#include "core/xlsx/workbook_file.h"
#include "tools/regtools.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Builds one telegram ending in CR; Telegram(12, 0, "12:34:56.7890") gives " 0012  0M
// 12:34:56.7890 00" and a CR. The start number thus fills the second to fifth characters and the
// channel digit is the eighth, the places the rejection messages name.
std::string Telegram(int start, int channel, const char* time) {
    char text[40];
    std::snprintf(text, sizeof text, " %04d  %dM %s 00\r", start, channel, time);
    return text;
}

class Replay : public ::testing::Test {
protected:
    // The process id in the folder name keeps test programs running at the same time apart; the
    // destructor removes the folder with everything written into it.
    Replay() : dir(fs::temp_directory_path() / ("replay-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
    }
    ~Replay() override { fs::remove_all(dir); }

    std::string File(const std::string& name, const std::string& content) const {
        const std::string path = (dir / name).string();
        // Binary mode keeps the CR and LF bytes of a capture as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    int Run(std::vector<std::string> args) {
        // Both streams are emptied first so that each check sees only this run's output.
        out.str({});
        err.str({});
        return RunReplay(args, out, err);
    }
    std::vector<Worksheet> Read(const std::string& path) {
        std::vector<Worksheet> sheets;
        ReadXls(path, sheets);
        return sheets;
    }

    fs::path dir;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(Replay, SerialCaptureThroughTheReceivePass) {
    std::string capture = "\x01noise\n";
    capture += Telegram(12, 0, "12:34:56.7890") + "\n"; // CR LF as some lines send
    capture += Telegram(13, 1, "12:34:56.7990");
    capture += " 0014  XM 12:35:00.0000 00\r"; // no channel digit: never placed
    for (int i = 0; i < 400; ++i)              // enough to cross the read pieces
        capture += Telegram(100 + i, 2, "13:00:00.0000");
    const std::string output = (dir / "out.xls").string();
    // The two telegrams above and the 400 below are placed; the noise line and the XM line are
    // rejected, hence 402 and 2.
    ASSERT_EQ(Run({"-o", output, File("capture.bin", capture)}), kReplayOk) << err.str();
    EXPECT_EQ(out.str(), "402 records placed, 2 lines rejected\n");
    EXPECT_NE(err.str().find("Serial line rejected (shorter than 23 characters): \"noise\""),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("Serial line rejected (no channel digit at position 8): \" 0014  XM"),
              std::string::npos)
        << err.str();
    const auto sheets = Read(output);
    ASSERT_EQ(sheets.size(), 2U);
    // Channel 0 goes to column 1 and channel 1 to column 2 of the first row; LastDetection has one
    // row per placed record, its second row holding start number 13.
    EXPECT_EQ(sheets[0].name(), "DayTime");
    EXPECT_EQ(sheets[1].name(), "LastDetection");
    EXPECT_EQ(sheets[0].text(1, 1), "12:34:56.7890");
    EXPECT_EQ(sheets[0].text(1, 2), "12:34:56.7990");
    EXPECT_EQ(sheets[1].text(2, 2), "13");
    EXPECT_EQ(sheets[1].usedRows(), 402);
    // A run must leave no settings file behind.
    EXPECT_FALSE(fs::exists(DefaultSettingsPath())) << "nothing is written to the settings";
}

TEST_F(Replay, UsbCaptureThroughTheSameRoad) {
    // The header line is neither placed nor rejected; the third line has no four-digit start
    // number in positions 2 to 5.
    const std::string capture = "KIVO: Backup\r\n" + Telegram(12, 0, "12:34:56.7890") + "\n" +
                                " 12    0M 12:34:56.7890 00\r\n" +
                                Telegram(13, 3, "12:35:00.0000") + "\n";
    const std::string output = (dir / "usb.xls").string();
    ASSERT_EQ(Run({"--usb", "-o", output, File("capture.txt", capture)}), kReplayOk) << err.str();
    EXPECT_EQ(out.str(), "2 records placed, 1 lines rejected\n");
    EXPECT_EQ(err.str(), "USB line rejected (no start number at positions 2 to 5): "
                         "\" 12    0M 12:34:56.7890 00\"\n");
    const auto sheets = Read(output);
    EXPECT_EQ(sheets[0].text(2, 4), "12:35:00.0000"); // past the window: its own row
}

TEST_F(Replay, SetOverridesTheStoredSettingsForThisRunOnly) {
    TRegTools regs;
    // Stored before the run; the --set options below leave this key alone, so channel 1 still goes
    // to column 5.
    regs.WriteInteger(kSettingsKey, "Channel 1 Column", 5);
    const std::string capture = Telegram(1, 2, "10:00:00.0000") + Telegram(2, 2, "10:01:00.0000") +
                                Telegram(3, 0, "10:02:00.0000") + Telegram(4, 1, "10:02:00.0700");
    const std::string output = (dir / "set.xls").string();
    // Joins channel 1 to channel 0 and sets channel 0's window to 2500, for this run only.
    ASSERT_EQ(Run({"--set", "Channel 1 Corresponding Time=0", "--set", "Corresponding Time 0=2500",
                   "-o", output, File("c.bin", capture)}),
              kReplayOk)
        << err.str();
    const auto sheets = Read(output);
    // Channel 2's two records take rows 1 and 2, so channel 0's record opens row 3; channel 1's
    // time, 0.07 s later, falls within the window and joins that row.
    EXPECT_EQ(sheets[0].text(3, 1), "10:02:00.0000");
    EXPECT_EQ(sheets[0].text(3, 5), "10:02:00.0700"); // joined to channel 0, in its stored column
    // The default 99 coming back shows the override never reached the store.
    EXPECT_EQ(regs.ReadInteger(kSettingsKey, "Channel 1 Corresponding Time", 99), 99)
        << "the override was not stored";
}

// Both formats, by the names' extensions, in every combination.
class ReplayFormats : public Replay,
                      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(ReplayFormats, OpenGoesOnBelowTheData) {
    const std::string first = (dir / GetParam().first).string();
    // The first run writes a new workbook; the second opens it with --open and writes both runs'
    // records to the second name.
    ASSERT_EQ(Run({"-o", first, File("a.bin", Telegram(1, 0, "10:00:00.0000"))}), kReplayOk)
        << err.str();
    const std::string second = (dir / GetParam().second).string();
    ASSERT_EQ(Run({"--open", first, "-o", second, File("b.bin", Telegram(2, 0, "11:00:00.0000"))}),
              kReplayOk)
        << err.str();
    std::ifstream written(second, std::ios::binary);
    char magic[2] = {};
    written.read(magic, 2);
    // An XLSX file is a ZIP archive starting with PK, so the magic must agree with what the name
    // says, also for the upper-case extension of the fourth pair.
    EXPECT_EQ(std::string(magic, 2) == "PK", WorkbookFormatOfName(second) == WorkbookFormat::Xlsx)
        << second;
    const auto sheets = ReadWorkbookSheets(second);
    EXPECT_EQ(sheets[0].text(1, 1), "10:00:00.0000");
    EXPECT_EQ(sheets[0].text(2, 1), "11:00:00.0000"); // the first of two empty rows
    // LastDetection's second row belongs to the record replayed second, start number 2.
    EXPECT_EQ(sheets[1].text(2, 2), "2");
}

INSTANTIATE_TEST_SUITE_P(Pairs, ReplayFormats,
                         ::testing::Values(std::pair{"first.xls", "second.xls"},
                                           std::pair{"first.xls", "second.xlsx"},
                                           std::pair{"first.xlsx", "second.xls"},
                                           std::pair{"first.xlsx", "second.XLSX"}),
                         [](const auto& info) {
                             // Dots become underscores, since test names may hold only letters,
                             // digits and underscores, e.g. first_xls_to_second_xls.
                             std::string name =
                                 std::string(info.param.first) + "_to_" + info.param.second;
                             for (char& c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

// One failing command line: a label for messages, the arguments, the exit status expected and a
// text the error stream must contain.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

class ReplayFailure : public Replay, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReplayFailure, EndsWithAClearMessage) {
    const FailureCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        std::string arg = a;
        // A DIR/ prefix stands for the fixture's folder, known only at run time.
        if (arg.rfind("DIR/", 0) == 0)
            arg = (dir / arg.substr(4)).string();
        args.push_back(arg);
    }
    // Both inputs exist in every case; notes.xls holds plain text, so opening it as a workbook
    // fails.
    File("capture.bin", Telegram(1, 0, "10:00:00.0000"));
    File("notes.xls", "not a workbook");
    EXPECT_EQ(Run(args), c.status) << c.name;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << c.name << ": " << err.str();
    // A failed run prints nothing on the output stream and writes no output file.
    EXPECT_TRUE(out.str().empty()) << c.name;
    EXPECT_FALSE(fs::exists(dir / "out.xls")) << c.name;
}

// Faults in the arguments end with kReplayUsage; faults reading or writing files end with
// kReplayFailed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayFailure,
    ::testing::Values(
        FailureCase{"no output", {"DIR/capture.bin"}, kReplayUsage, "Usage:"},
        FailureCase{"no capture", {"-o", "DIR/out.xls"}, kReplayUsage, "no capture file"},
        FailureCase{"unknown option",
                    {"--fast", "-o", "DIR/out.xls", "DIR/capture.bin"},
                    kReplayUsage,
                    "unknown option --fast"},
        FailureCase{"unknown setting",
                    {"--set", "Colour=3", "-o", "DIR/out.xls", "DIR/capture.bin"},
                    kReplayUsage,
                    "\"Colour\" is no stored setting"},
        FailureCase{"not a number",
                    {"--set", "Corresponding Time 0=fast", "-o", "DIR/out.xls", "DIR/capture.bin"},
                    kReplayUsage,
                    "whole number"},
        FailureCase{"missing capture",
                    {"-o", "DIR/out.xls", "DIR/none.bin"},
                    kReplayFailed,
                    "cannot read the capture"},
        FailureCase{"not a workbook",
                    {"--open", "DIR/notes.xls", "-o", "DIR/out.xls", "DIR/capture.bin"},
                    kReplayFailed,
                    "cannot open the workbook"},
        FailureCase{"output folder missing",
                    {"-o", "DIR/no/such/out.xls", "DIR/capture.bin"},
                    kReplayFailed,
                    "cannot write"}));

TEST(ReplayProgram, ExitStatusAndHelp) {
    // Runs the built program: --help exits 0, no arguments exits 2 and an unreadable capture exits
    // 1.
    EXPECT_EQ(WEXITSTATUS(std::system(TESSALY_REPLAY_PATH " --help > /dev/null")), 0);
    EXPECT_EQ(WEXITSTATUS(std::system(TESSALY_REPLAY_PATH " 2> /dev/null")), 2);
    EXPECT_EQ(WEXITSTATUS(std::system(TESSALY_REPLAY_PATH
                                      " -o /nonexistent/x.xls /nonexistent/c 2> /dev/null")),
              1);
}

// The replay tool writes times in the user's regional form, as the window
// does: both take the separators from SystemRegional, whatever locales the C
// library has installed.
struct LocaleCase {
    const char* lang;
    const char* time;
};

class ReplayLocale : public Replay, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(ReplayLocale, WritesTimesInTheRegionalFormOfTheWindow) {
    const std::string capture = File("capture.bin", Telegram(12, 0, "12:34:56.7890"));
    const std::string output = (dir / "out.xls").string();
    // Unsetting LC_ALL, LC_NUMERIC and LC_TIME leaves LANG alone to choose the program's locale.
    const std::string command = std::string("env -u LC_ALL -u LC_NUMERIC -u LC_TIME LANG=") +
                                GetParam().lang + " " TESSALY_REPLAY_PATH " -o " + output + " " +
                                capture + " > /dev/null";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0) << command;
    const auto sheets = Read(output);
    ASSERT_EQ(sheets.size(), 2U);
    EXPECT_EQ(sheets[0].text(1, 1), GetParam().time) << GetParam().lang;
    // The time in column 5 of LastDetection takes the same regional form.
    EXPECT_EQ(sheets[1].text(1, 5), GetParam().time) << GetParam().lang;
}

// With de_DE the decimal separator becomes a comma; fi_FI also separates hours, minutes and
// seconds with dots.
INSTANTIATE_TEST_SUITE_P(Locales, ReplayLocale,
                         ::testing::Values(LocaleCase{"C.UTF-8", "12:34:56.7890"},
                                           LocaleCase{"en_US.UTF-8", "12:34:56.7890"},
                                           LocaleCase{"de_DE.UTF-8", "12:34:56,7890"},
                                           LocaleCase{"fi_FI.UTF-8", "12.34.56,7890"}),
                         [](const auto& info) {
                             std::string name = info.param.lang;
                             // Names each case by the part before the dot, such as de_DE.
                             return name.substr(0, name.find('.'));
                         });

// The channel table's settings, as both the window and the replay load them.
class RecordingRegistry final : public RegistryBackend {
public:
    std::optional<RegValue> Read(std::string_view key, std::string_view name) override {
        return values.Read(key, name);
    }
    void Write(std::string_view key, std::string_view name, const RegValue& value) override {
        // A write of the name in failOn throws before it is recorded or stored.
        if (name == failOn)
            throw RegistryError("cannot write " + std::string(name));
        written.emplace_back(name);
        values.Write(key, name, value);
    }
    std::vector<std::pair<std::string, RegValue>> Values(std::string_view key) override {
        return values.Values(key);
    }

    MemoryRegistry values;
    std::vector<std::string> written;
    std::string failOn;
};

TEST(ChannelSettings, LoadFillsTheTableAndStoresMissingValuesInReadingOrder) {
    auto store = std::make_shared<RecordingRegistry>();
    // Four values are stored beforehand; every other setting is missing and must be written with
    // its default.
    store->values.Write(kSettingsKey, "Channel 4 Column", RegValue::Integer(20));
    store->values.Write(kSettingsKey, "Channel 6 Corresponding Time", RegValue::Integer(2));
    store->values.Write(kSettingsKey, "Channel 7 Corresponding Time", RegValue::Integer(12));
    store->values.Write(kSettingsKey, "Corresponding Time 2", RegValue::Integer(2500));
    TRegTools regs(store);
    Workbook book;
    ChannelTable table(book);
    LoadChannelSettings(regs, table);

    // By default channel n goes to column n + 1; the stored 20 replaces channel 4's 5.
    EXPECT_EQ(table.ChannelColumn, (std::array<int, kChannels>{1, 2, 3, 4, 20, 6, 7, 8, 9, 10}));
    // An index outside 0 to 9 counts as the channel's own.
    EXPECT_EQ(table.ChannelCorrespondingTime,
              (std::array<int, kChannels>{0, 1, 2, 3, 4, 5, 2, 7, 8, 9}));
    // Each window defaults to 1000 except channel 2's stored 2500.
    EXPECT_EQ(table.CorrespondingTime, (std::array<int, kChannels>{1000, 1000, 2500, 1000, 1000,
                                                                   1000, 1000, 1000, 1000, 1000}));
    // The expected writes: first every missing column, then every missing channel pairing, then
    // every missing window, each in channel order.
    std::vector<std::string> defaults;
    for (int n = 0; n < kChannels; ++n)
        if (n != 4)
            defaults.push_back("Channel " + std::to_string(n) + " Column");
    for (int n = 0; n < kChannels; ++n)
        if (n != 6 && n != 7)
            defaults.push_back("Channel " + std::to_string(n) + " Corresponding Time");
    for (int k = 0; k < kChannels; ++k)
        if (k != 2)
            defaults.push_back("Corresponding Time " + std::to_string(k));
    EXPECT_EQ(store->written, defaults);
    // The out-of-range 12 is kept as stored, not rewritten.
    EXPECT_EQ(store->values.Read(kSettingsKey, "Channel 7 Corresponding Time"),
              RegValue::Integer(12));
}

TEST(ChannelSettings, ColumnsReadBeforeAFailedWriteStayInTheTable) {
    auto store = std::make_shared<RecordingRegistry>();
    store->values.Write(kSettingsKey, "Channel 0 Column", RegValue::Integer(15));
    // The write of channel 3's pairing default fails, after all columns were read.
    store->failOn = "Channel 3 Corresponding Time";
    TRegTools regs(store);
    Workbook book;
    ChannelTable table(book);
    table.ChannelCorrespondingTime.fill(-1);
    table.CorrespondingTime.fill(-1);
    EXPECT_THROW(LoadChannelSettings(regs, table), RegistryError);
    // The columns are in the table, channel 0's stored 15 among them; the -1 elsewhere shows that
    // no pairing or window reached it, not even those of channels 0 to 2 written before the
    // failure.
    EXPECT_EQ(table.ChannelColumn, (std::array<int, kChannels>{15, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    for (int n = 0; n < kChannels; ++n) {
        EXPECT_EQ(table.ChannelCorrespondingTime[static_cast<std::size_t>(n)], -1) << n;
        EXPECT_EQ(table.CorrespondingTime[static_cast<std::size_t>(n)], -1) << n;
    }
}

} // namespace
} // namespace tessaly
