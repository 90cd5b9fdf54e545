// Damaged files the program reads at start-up or on the operator's request,
// with the real main window: a settings file of junk, cut short, with bytes
// that are no UTF-8 or with a huge line; a language file with such bytes, NUL
// bytes, bare carriage returns or a very long line. The program starts and
// keeps running, takes what it can read, and never destroys what the user had.
#include "app/dialogs.h"
#include "tests/dialogs/program.h"
#include "tests/faults/faults_support.h"
#include "tests/support/file_dialog_script.h"
#include "tools/regional.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include <filesystem>
#include <random>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- settings file

const std::string kSettingsSection = "[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings]\n";

// What the user had: no port opened at start, results to this computer only,
// channel 3 in column 9, no autosave.
const std::string kUserSettings = kSettingsSection + "\"Com Port\" = int:-1\n"
                                                     "\"Auto Broadcast\" = int:0\n"
                                                     "\"Channel 3 Column\" = int:9\n"
                                                     "\"Autosave Enable\" = int:0\n";

struct SettingsDamage {
    const char* name;
    std::string (*bytes)();
    bool setAside; // unreadable as a whole: kept aside, defaults used
    // Values of the file that must come through start and close byte for byte.
    std::vector<std::tuple<std::string, std::string, std::string>> kept;
};

void PrintTo(const SettingsDamage& d, std::ostream* os) {
    *os << d.name;
}

std::string Junk() {
    std::mt19937 random(20240501);
    std::string bytes(4096, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

const std::string kPortsSection = "[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Ports]\n";
const std::string kNoUtf8Path = "/dev/serial/by-id/usb-\xC3\x28\xFF\xFE-port0";
const std::string kOtherSection = "Software\\Elsewhere\\\x80\xFE";
const std::string kNoUtf8Text = "\xF0\x28\x8C\x28 \xED\xA0\x80";
const std::string kHugeText(1 << 20, 'x');

class DamagedSettingsFile : public ::testing::TestWithParam<SettingsDamage> {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        ASSERT_TRUE(dir.isValid());
        // The program's settings store on a file of this test's own.
        path = dir.filePath("registry.conf").toStdString();
        formerStore = SetUserRegistry(std::make_shared<SettingsFile>(path));
        TForm1::SetUsbFactory([] {
            auto usb = std::make_unique<test::ScriptedKivoUSB>();
            usb->devices = 0;
            return usb;
        });
        // COM1, the default port, stands for a device that is not there.
        TForm1::SetPortNamesFactory([] {
            return PortNames({{1, "/nonexistent/ttyS0"}}, {"/nonexistent", "/nonexistent"});
        });
    }
    void TearDown() override {
        form.reset();
        TForm1::SetUsbFactory(nullptr);
        TForm1::SetPortNamesFactory(nullptr);
        SetUserRegistry(formerStore);
    }

    std::vector<std::string> SetAsideCopies() const {
        std::vector<std::string> copies;
        for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().rfind("registry.conf.damaged-", 0) == 0)
                copies.push_back(e.path().string());
        return copies;
    }

    QTemporaryDir dir;
    std::string path;
    std::shared_ptr<RegistryBackend> formerStore;
    test::MessageBoxScript boxes;
    std::unique_ptr<TForm1> form;
};

TEST_P(DamagedSettingsFile, TheProgramStartsKeepsWhatTheUserHadAndStoresLaterSettings) {
    const std::string original = GetParam().bytes();
    test::WriteBytes(path, original);

    form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    CreateDialogs(*form);
    form->show();
    QCoreApplication::processEvents();

    std::vector<std::string> notices;
    for (const auto& box : boxes.shown)
        if (box.text.find("The settings file") != std::string::npos)
            notices.push_back(box.text);
    if (GetParam().setAside) {
        // Told once where the file went; it is kept there unchanged.
        const auto copies = SetAsideCopies();
        ASSERT_EQ(copies.size(), 1U);
        EXPECT_TRUE(test::ReadBytes(copies[0]) == original);
        EXPECT_EQ(notices, std::vector<std::string>{SettingsFile::DamageText(path, copies[0])});
        // The defaults serve.
        EXPECT_EQ(form->Table.ChannelColumn[3], 4);
        EXPECT_TRUE(form->Autosave1->isChecked());
        EXPECT_EQ(form->PanelText(7), "Could not open serial port /nonexistent/ttyS0");
    } else {
        EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text;
        EXPECT_TRUE(SetAsideCopies().empty());
        EXPECT_EQ(form->Table.ChannelColumn[3], 9);
        EXPECT_FALSE(form->Autosave1->isChecked());
        EXPECT_EQ(form->UdpTargetAddress, "127.0.0.1");
    }

    // The program runs: a record arrives and is placed.
    form->BackupReceived(nullptr, ' ', 1, 0, 'M', test::RecordTime(1), test::RecordText(1).c_str());
    EXPECT_EQ(form->Backup->book().textAt(kDetectionListSheet, 1, 5), test::RecordTimeText(1));
    form->Backup->setModified(false);

    // The operator's later choices are stored when the window closes.
    const bool autosave = !form->Autosave1->isChecked();
    form->Autosave1->trigger();
    form->Table.ChannelColumn[2] = 7; // as the column dialog does
    boxes.answers = {mb::IdYes};
    ASSERT_TRUE(form->close());
    form.reset();

    const std::string stored = test::ReadBytes(path);
    EXPECT_TRUE(ParseSettingsText(stored).ok);
    TRegTools regs(std::make_shared<SettingsFile>(path));
    EXPECT_EQ(regs.ReadInteger(kSettingsKey, "Channel 2 Column", 0), 7);
    EXPECT_EQ(regs.ReadInteger(kSettingsKey, "Autosave Enable", 5), autosave ? 1 : 0);
    for (const auto& [key, name, text] : GetParam().kept)
        EXPECT_TRUE(regs.ReadString(key, name, "") == text) << key << " " << name;
    if (GetParam().setAside) {
        const auto copies = SetAsideCopies();
        ASSERT_EQ(copies.size(), 1U);
        EXPECT_TRUE(test::ReadBytes(copies[0]) == original);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedSettingsFile,
    ::testing::Values(
        SettingsDamage{"BinaryJunk", Junk, true, {}},
        SettingsDamage{
            "ALineCutInAValueName", [] { return kUserSettings + "\"Corresponding Ti"; }, true, {}},
        SettingsDamage{"ALineCutInASectionName",
                       [] { return kUserSettings + "[Software\\VANTOR-TIM"; },
                       true,
                       {}},
        SettingsDamage{"ATextCutBeforeItsClosingQuote",
                       [] { return kUserSettings + "\"Manual IP\" = text:\"127.0."; },
                       false,
                       {{std::string(kSettingsKey), "Manual IP", "127.0.0.1"}}},
        SettingsDamage{"BytesThatAreNoUtf8",
                       [] {
                           return kUserSettings + "\"Manual IP\" = text:\"127.0.0.1\"\n" +
                                  kPortsSection + "\"COM5\" = text:\"" + kNoUtf8Path + "\"\n[" +
                                  kOtherSection + "]\n\"\xE2\x82\" = text:\"" + kNoUtf8Text +
                                  "\"\n# \xFF\xFE comment\n";
                       },
                       false,
                       {{std::string(kPortsKey), "COM5", kNoUtf8Path},
                        {kOtherSection, "\xE2\x82", kNoUtf8Text}}},
        SettingsDamage{"AHugeLine",
                       [] {
                           return kUserSettings + "\"Manual IP\" = text:\"127.0.0.1\"\n" +
                                  "[Software\\Elsewhere]\n\"Huge\" = text:\"" + kHugeText + "\"\n";
                       },
                       false,
                       {{"Software\\Elsewhere", "Huge", kHugeText}}},
        SettingsDamage{"AFileTooLargeToBeSettings",
                       [] { return kUserSettings + "# " + std::string(17 << 20, 'x') + "\n"; },
                       true,
                       {}}),
    [](const ::testing::TestParamInfo<SettingsDamage>& info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------- language file

std::vector<std::string> EnglishLines() {
    const std::string bytes =
        test::ReadBytes(std::string(TESSALY_SOURCE_DIR) + "/lang/english.lng");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find("\r\n", start);
        lines.push_back(bytes.substr(start, end - start));
        start = end == std::string::npos ? bytes.size() : end + 2;
    }
    return lines;
}

// Line numbers from 1, as in the file.
constexpr std::size_t kCloseQuestionLine = SlotNumber(msg::ReallyCloseApplication) + 1;
constexpr int kFileMenuLine = 65;   // caption of the File menu
constexpr int kTimeSetupLine = 120; // inside the time setup dialog's lines

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + end;
    return bytes;
}

struct LanguageDamage {
    const char* name;
    std::string (*bytes)();
    std::string closeQuestion;      // msg::ReallyCloseApplication after the change
    std::string fileMenu;           // the File menu's caption after the change
    std::vector<std::string> shown; // messages of the change
};

void PrintTo(const LanguageDamage& d, std::ostream* os) {
    *os << d.name;
}

// English with a File menu of its own, so that a load is seen.
std::vector<std::string> Marked() {
    auto lines = EnglishLines();
    lines[kFileMenuLine - 1] = "&Fichier";
    return lines;
}

const std::string kReplacement = "\xEF\xBF\xBD";
const std::string kLongLine(1000000, 'L');
constexpr char kWrongFile[] = "Wrong Language File, not completely loaded";

class DamagedLanguageFile : public ::testing::TestWithParam<LanguageDamage> {
protected:
    void SetUp() override {
        SetRegional({".", ":"});
        ASSERT_TRUE(dir.isValid());
        program = std::make_unique<test::Program>();
    }
    void TearDown() override { program.reset(); }

    std::vector<std::string> ChangeLanguageTo(const std::string& file) {
        boxes.shown.clear();
        files.choices = {file};
        program->form->Language1->trigger();
        std::vector<std::string> texts;
        for (const auto& box : boxes.shown)
            texts.push_back(box.text);
        return texts;
    }

    QTemporaryDir dir;
    test::MessageBoxScript boxes;
    test::FileDialogScript files;
    std::unique_ptr<test::Program> program;
};

TEST_P(DamagedLanguageFile, LoadsWhatTheLoaderDefinesAndTheProgramKeepsRunning) {
    const std::string file = dir.filePath("damaged.lng").toStdString();
    test::WriteBytes(file, GetParam().bytes());
    TForm1& form = *program->form;

    EXPECT_EQ(ChangeLanguageTo(file), GetParam().shown);
    EXPECT_TRUE(form.Messages[msg::ReallyCloseApplication] == GetParam().closeQuestion);
    EXPECT_EQ(form.File1->title().toStdString(), GetParam().fileMenu);

    // Records still arrive and are placed.
    form.BackupReceived(nullptr, ' ', 7, 0, 'M', test::RecordTime(7), test::RecordText(7).c_str());
    EXPECT_EQ(form.Backup->book().textAt(kDetectionListSheet, form.Table.DataRow - 1, 5),
              test::RecordTimeText(7));
    form.Backup->setModified(false); // saved, as far as the next question goes

    // Closing asks with the text now in force (answered No).
    boxes.shown.clear();
    bool canClose = true;
    form.FormCloseQuery(nullptr, canClose);
    EXPECT_FALSE(canClose);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_TRUE(boxes.shown[0].text == GetParam().closeQuestion);

    // The next change brings the built-in texts back, asking nothing.
    EXPECT_EQ(ChangeLanguageTo(std::string(TESSALY_SOURCE_DIR) + "/lang/english.lng"),
              std::vector<std::string>{});
    EXPECT_TRUE(form.Messages[msg::ReallyCloseApplication] == "Really close Application?");
    EXPECT_EQ(form.File1->title().toStdString(), "&File");
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedLanguageFile,
    ::testing::Values(
        LanguageDamage{"NoUtf8AfterAUtf8Mark",
                       [] {
                           auto lines = Marked();
                           lines[kCloseQuestionLine - 1] = "Really close\xFF Application\xC3?";
                           return "\xEF\xBB\xBF" + Joined(lines, "\r\n");
                       },
                       "Really close" + kReplacement + " Application" + kReplacement + "?",
                       "&Fichier",
                       {}},
        LanguageDamage{"HighBytesWithoutAMarkAreWindows1252",
                       [] {
                           auto lines = Marked();
                           lines[kCloseQuestionLine - 1] = "Really close\xE9 Application\xFF?";
                           return Joined(lines, "\r\n");
                       },
                       "Really close\xC3\xA9 Application\xC3\xBF?",
                       "&Fichier",
                       {}},
        LanguageDamage{"ANulInTheMainWindowsLines",
                       [] {
                           auto lines = Marked();
                           lines[kCloseQuestionLine - 1] = std::string("Really\0close", 12);
                           return Joined(lines, "\r\n");
                       },
                       "Really close Application?",
                       "&File",
                       // The file ends at the NUL: too short for every window.
                       {kWrongFile, kWrongFile, kWrongFile, kWrongFile}},
        LanguageDamage{"ANulInTheTimeSetupsLines",
                       [] {
                           auto lines = Marked();
                           lines[kTimeSetupLine - 1] += std::string("\0tail", 5);
                           return Joined(lines, "\r\n");
                       },
                       "Really close Application?",
                       "&Fichier",
                       {kWrongFile, kWrongFile}},
        LanguageDamage{"CarriageReturnsWithoutLineFeeds",
                       [] { return Joined(Marked(), "\r"); },
                       "Really close Application?",
                       "&Fichier",
                       {}},
        LanguageDamage{"AVeryLongLine",
                       [] {
                           auto lines = Marked();
                           lines[kCloseQuestionLine - 1] = kLongLine;
                           return Joined(lines, "\r\n");
                       },
                       kLongLine,
                       "&Fichier",
                       {}}),
    [](const ::testing::TestParamInfo<LanguageDamage>& info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace tessaly
