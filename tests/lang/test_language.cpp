// Language files on the real program: the shipped files, files too short for
// some windows, blank lines, the selections the loaders fix, encodings, and
// what each window says when its file fails.
#include "app/help_windows.h"
#include "app/language_at_startup.h"
#include "app/language_tables.h"
#include "app/language_widgets.h"
#include "app/messages.h"
#include "app/plain_text.h"
#include "tests/dialogs/program.h"
#include "tests/support/file_dialog_script.h"
#include "tools/extra_texts.h"
#include "tools/nvstring.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QWindow>
#include <ostream>

#include <fstream>
#include <set>

namespace tessaly {
namespace {

using test::Program;
using test::ProgramOptions;
using Lines = std::vector<std::string>;

// Both shipped files are read from the source tree, so the tests check the files that actually
// ship.
const std::string kEnglish = TESSALY_SOURCE_DIR "/lang/english.lng";
const std::string kGerman = TESSALY_SOURCE_DIR "/lang/deutsch.lng";
// The plain text each window shows when the file is too short for its slice.
constexpr char kWrong[] = "Wrong Language File, not completely loaded";
// The text shown when a file exists but reading it fails, or when a loader stops part way.
constexpr char kError[] = "Error Loading Language File";

// Loads the whole file through NVString and splits it into lines, the same way the tests compare
// against what the windows hold.
Lines ReadLines(const std::string& path) {
    return NVString::TextLines(NVString::LoadFromFile(path));
}

// Falls back to /tmp when TMPDIR is unset. An empty name gives the folder itself with a trailing
// slash, which one failure test relies on.
std::string TempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// Writes lines as UTF-8 with CR LF.
std::string WriteLines(const std::string& name, const Lines& lines) {
    // Files with the same name are overwritten, so each test writes its file again before use.
    const std::string path = TempPath(name);
    // Opened in binary mode so that "\r\n" reaches the file unchanged on every platform.
    std::ofstream out(path, std::ios::binary);
    for (const std::string& line : lines)
        out << line << "\r\n";
    return path;
}

// The same with the UTF-8 mark, for texts beyond ASCII.
std::string WriteMarkedLines(const std::string& name, const Lines& lines) {
    const std::string path = TempPath(name);
    std::ofstream out(path, std::ios::binary);
    // Without this mark the loader reads UTF-8 bytes as Windows-1252, as
    // Utf8WithoutAMarkIsReadAsWindows1252 shows, so non-ASCII texts would come out garbled.
    out << "\xEF\xBB\xBF";
    for (const std::string& line : lines)
        out << line << "\r\n";
    return path;
}

// The caller must keep n within lines.size(); ShortFile pads its lines first for this reason.
Lines FirstLines(const Lines& lines, std::size_t n) {
    return Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
}

void Append(Lines& to, const Lines& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The program's texts after the 196 lines, as they are in force now.
Lines ExtraTextsInForce() {
    // TextOf gives the text in force now, which can be a loaded translation rather than the
    // default.
    Lines texts;
    for (int n = 0; n < kExtraTextCount; ++n)
        texts.push_back(TextOf(static_cast<ExtraText>(n)));
    return texts;
}

// Every text a language file addresses, as the four windows and the program
// hold them now: the 196 lines, then the texts after them.
Lines AllTexts(TForm1& form, TInterface& interfaceDialog, TTimeSetup& timeSetup,
               TTableSetup& tableSetup) {
    // The order matches the file: the main window's slice, then interface, time setup and table
    // setup, which together make the 196 lines, then the newer texts. The loaders end their slices
    // at 91, 109, 142 and 196.
    Lines texts = LanguageTextsForm1(form);
    Append(texts, LanguageTexts(interfaceDialog, {}, InterfaceLanguage()));
    Append(texts, LanguageTexts(timeSetup, {}, TimeSetupLanguage()));
    // Only the table setup dialog passes its own message table; the other two dialogs pass none.
    Append(texts, LanguageTexts(tableSetup, tableSetup.Messages, TableSetupLanguage()));
    Append(texts, ExtraTextsInForce());
    return texts;
}

// The defaults, as opposed to the texts in force, for expectations where the newer lines must stay
// English.
Lines EnglishExtraTexts() {
    Lines texts;
    for (int n = 0; n < kExtraTextCount; ++n)
        texts.emplace_back(DefaultExtraText(static_cast<ExtraText>(n)));
    return texts;
}

// Lines of a complete file: the windows' and the program's newer texts.
constexpr std::size_t kCompleteFileLines = kLanguageFileLines + kExtraTextCount;

// Collects the texts from the program's own windows, so a loaded file can be compared line by
// line.
Lines AllTexts(Program& program) {
    return AllTexts(*program.form, program.interfaceDialog(), program.timeSetup(),
                    program.tableSetup());
}

// The lines a started program shows for a file's lines: the start-up puts
// the version after the caption, names sheet 1 by msg::DayTimeSheet, and
// fills the UDP fields from the store.
Lines AsStarted(Lines lines) {
    // Index 51 holds the main caption, and start-up appends the version to it.
    lines[51] = NVString::TitleWithVersion(lines[51]);
    // The sheet name is taken from the same file's DayTimeSheet line, so for a blank file it stays
    // blank.
    lines[62] = lines[SlotNumber(msg::DayTimeSheet)];
    // The UDP fields show these stored values whatever the file holds at these indexes.
    lines[190] = "4459";
    lines[193] = "1";
    return lines;
}

void ExpectSameLines(const Lines& got, const Lines& expected, const std::string& what) {
    // A size mismatch stops the check here, before the loop could index past the shorter list.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << what << ", line index " << i;
}

// ------------------------------------------------------------------ shipped files

TEST(ShippedFiles, EnglishHoldsExactlyTheBuiltInTexts) {
    // Fresh windows plus defaults give the built-in texts with no file loaded.
    TForm1 form;
    form.Messages.FillDefaults();
    TInterface interfaceDialog;
    TTimeSetup timeSetup;
    TTableSetup tableSetup;
    // TextOf reads from ProgramTexts, so it is reset here rather than left as a language loaded
    // earlier could have made it.
    ProgramTexts().FillDefaults();
    const Lines file = ReadLines(kEnglish);
    // The shipped English file must have exactly one line per text, with no extras and none
    // missing.
    ASSERT_EQ(file.size(), kCompleteFileLines);
    ExpectSameLines(AllTexts(form, interfaceDialog, timeSetup, tableSetup), file, "english.lng");
}

// Language files address the message texts by number: each name stands for
// the slot whose line holds its text, and no two names share a slot.
TEST(ShippedFiles, EveryNamedMessageIsTheLineOfItsText) {
    // Each row pairs a message name with the English line its slot must hold, both in the file and
    // in a default MessageTable.
    struct Named {
        msg id;
        const char* text;
    };
    const Named named[] = {
        {msg::ErrorOpeningKivoUsbPort, "Error Opening Kivo USB Port"},
        {msg::KivoOnUsb, "Kivo on USB"},
        {msg::CouldNotStartKivoUsbLink, "Could not start the Kivo USB link"},
        {msg::UsbPortOpenError, "USB Port open error"},
        {msg::KivoOnCom, "Kivo on Com"},
        {msg::CouldNotOpenSerialPort, "Could not open serial port"},
        {msg::PortOpenError, "Port open error"},
        {msg::DayTimeSheet, "DayTime"},
        {msg::LastDetectionSheet, "LastDetection"},
        {msg::CouldNotOpenExcelFile, "Could not open Excel File!"},
        {msg::DataChangedSave, "Data changed. Save?"},
        {msg::SaveData, "Save Data?"},
        {msg::ReallyCloseApplication, "Really close Application?"},
        {msg::CloseApplication, "Close Application?"},
        {msg::ClearDataSure, "Clear Data? Shure?"},
        {msg::ClearData, "Clear Data?"},
        {msg::SurpriseRemovalOfKivo, "Surprise removal of Kivo!"},
        {msg::KivoUsbRemoved, "Kivo USB removed"},
        {msg::MessageFromKivoUsb, "Message from Kivo USB"},
        {msg::TimeLabel, " Time:"},
        {msg::Error, "Error"},
        {msg::CouldNotLoadLanguageFile, "Could not load Language File"},
        {msg::ErrorLoadingLanguageFile, "Error Loading Language File"},
        {msg::WrongLanguageFile, "Wrong Language File, not completely loaded"},
        {msg::KivoUsb, "Kivo USB"},
        {msg::CouldNotFindSerialPort, "Could not find serial port"},
        {msg::RestartToLoadLanguageFile, "Please Restart Program to load Language File"},
        {msg::RestartProgram, "Restart Program"},
        {msg::CouldNotLoadChosenLanguageFile, "Could not load Language File"},
        {msg::ErrorLoadingChosenLanguageFile, "Error Loading Language File"},
        {msg::CellNotEmptyOverwrite, "Cell not empty. Overwrite Data?"},
        {msg::OverwriteCell, "Overwrite cell?"},
        {msg::CouldNotSaveDataFile, "Could not save data file!"},
        {msg::FileSaveError, "File save error"},
        {msg::InfoTitle, "Info"},
        {msg::NumberTitle, "Number"},
        {msg::ChannelTitle, "Channel"},
        {msg::TypeTitle, "Type"},
        {msg::TimeTitle, "Time"},
        {msg::WrongTimeFormat, "Wrong Time Format:"},
    };
    // Slot numbers index the file's lines from zero.
    const Lines file = ReadLines(kEnglish);
    MessageTable table;
    table.FillDefaults();
    // Two names that share a slot fail the insert; CouldNotLoadLanguageFile and
    // CouldNotLoadChosenLanguageFile share a text but must still have different slots.
    std::set<std::size_t> taken;
    for (const Named& n : named) {
        ASSERT_LT(SlotNumber(n.id), file.size());
        EXPECT_EQ(file[SlotNumber(n.id)], n.text) << SlotNumber(n.id);
        EXPECT_EQ(table[n.id], n.text) << SlotNumber(n.id);
        EXPECT_TRUE(taken.insert(SlotNumber(n.id)).second) << SlotNumber(n.id);
    }
    // Equal counts mean that every default message has a name in this list.
    EXPECT_EQ(taken.size(), kDefaultMessages.size());
}

// Loading english.lng must leave every text as the program has it with no file.
TEST(ShippedFiles, EnglishChangesNothing) {
    test::MessageBoxScript boxes;
    Lines builtIn;
    {
        // Scoped so this program is gone before the second one starts.
        Program program;
        builtIn = AllTexts(program);
    }
    ProgramOptions options;
    options.languageFile = kEnglish;
    Program program(options);
    ExpectSameLines(AllTexts(program), builtIn, "english.lng");
    EXPECT_EQ(program.form->Caption(), "Kivo Tessaly V1.0.0");
    // A complete file raises no message box.
    EXPECT_TRUE(boxes.shown.empty());
}

// One shipped file: a display name and its path.
struct FileCase {
    const char* name;
    std::string path;
};

// Lets gtest print a case by its name rather than by raw bytes.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class EveryLine : public ::testing::TestWithParam<FileCase> {};

// Each line of a shipped file must land on its own target, allowing for what start-up changes
// (AsStarted).
TEST_P(EveryLine, ReachesItsTarget) {
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = GetParam().path;
    Program program(options);
    const Lines file = ReadLines(GetParam().path);
    ASSERT_EQ(file.size(), kCompleteFileLines);
    ExpectSameLines(AllTexts(program), AsStarted(file), GetParam().name);
    EXPECT_TRUE(boxes.shown.empty());
}

// CaseName builds the parameter names shown in the test output.
INSTANTIATE_TEST_SUITE_P(Files, EveryLine,
                         ::testing::Values(FileCase{"english.lng", kEnglish},
                                           FileCase{"deutsch.lng", kGerman}),
                         test::CaseName());

// Samples texts from each window to show that the German file reaches all four, including combo
// items, tooltips and sheet names.
TEST(ShippedFiles, GermanReachesAllFourWindows) {
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = kGerman;
    Program program(options);
    TForm1& form = *program.form;
    // The caption stays the same as in English because this German file keeps that line.
    EXPECT_EQ(form.Caption(), "Kivo Tessaly V1.0.0");
    EXPECT_EQ(form.File1->title(), "&Datei");
    // "&&" is a literal ampersand in a menu text.
    EXPECT_EQ(form.TimeSetup1->text(), "&Zeit- && Kanaleinstellungen");
    EXPECT_EQ(form.Language1->text(), "&Sprache");
    EXPECT_EQ(form.PanelText(7), "Keine Schnittstelle offen");
    EXPECT_EQ(form.StatusBar1->toolTip(), "Aktueller Status");
    EXPECT_EQ(form.Messages[msg::CouldNotOpenSerialPort],
              "Fehler beim Öffnen der seriellen Schnittstelle");
    EXPECT_EQ(form.Messages[msg::TimeLabel], " Zeit:");
    EXPECT_EQ(form.Backup->get_SheetName(1), "Tageszeit");
    EXPECT_EQ(form.Backup->get_SheetName(2), "Erfassungsliste");
    EXPECT_EQ(form.OpenLanguageDlg.Filter, "Sprachdateien|*.lng|Alle Dateien|*.*");

    TInterface& interfaceDialog = program.interfaceDialog();
    EXPECT_EQ(interfaceDialog.windowTitle(), "Schnittstelle einstellen");
    EXPECT_EQ(interfaceDialog.Cancel->text(), "Abbrechen");
    EXPECT_EQ(interfaceDialog.OK->toolTip(), "Änderungen übernehmen");
    // The interface list is filled on demand, so it is filled here before reading its first item.
    form.FillInterfaceList();
    EXPECT_EQ(interfaceDialog.ComPortCB->itemText(0), "Kivo-USB");

    TTimeSetup& timeSetup = program.timeSetup();
    EXPECT_EQ(timeSetup.windowTitle(), "Zeiteinstellungen");
    // Corresponding times are numbered from 1, so item 9 reads "10".
    EXPECT_EQ(timeSetup.CorrespondingTimeCB->itemText(9), "Zuordnungszeit 10");
    // Channels are numbered from 0, so item 3 reads "Kanal 3".
    EXPECT_EQ(timeSetup.ChannelCB->itemText(3), "Kanal 3");
    EXPECT_EQ(timeSetup.TimeEditUD->toolTip(), "Zeit in 1/10000 s (1000 = 0,1 s)");

    TTableSetup& tableSetup = program.tableSetup();
    EXPECT_EQ(tableSetup.windowTitle(), "Tabelleneinstellungen");
    EXPECT_EQ(tableSetup.Channel9L->text(), "Kanal 9:");
    EXPECT_EQ(tableSetup.C4CB->itemText(25), "Spalte 26");
    // The column lists hold 26 items, one per column.
    EXPECT_EQ(tableSetup.C4CB->count(), 26);
    EXPECT_EQ(tableSetup.SendValuesGB->title(), "Werte senden");
    EXPECT_EQ(tableSetup.SendValuesCB->text(), "Werte über UDP senden");
    EXPECT_EQ(tableSetup.ColL->text(), "Startnr.-Spalte:");
    EXPECT_TRUE(boxes.shown.empty());
}

// ------------------------------------------------------------------ short files

struct ShortCase {
    // One cut of the German file: its line count and which windows are expected to take German
    // texts.
    const char* name;
    std::size_t lines;
    // These four flags are checked against a sample title from each window.
    bool mainWindow; // the German texts arrived
    bool interfaceDialog;
    bool timeSetup;
    bool tableSetup;
};

void PrintTo(const ShortCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortFile : public ::testing::TestWithParam<ShortCase> {};

// A file too short for a window leaves that window in English and raises one box, while windows
// whose slices fit still load.
TEST_P(ShortFile, LoadsTheWindowsItCoversAndTheOthersSaySo) {
    const ShortCase& c = GetParam();
    Lines lines = ReadLines(kGerman);
    // Padding is added only when the requested count exceeds the German file, so longer cuts are
    // possible.
    while (lines.size() < c.lines)
        lines.push_back("beyond the last window");
    const std::string path = WriteLines("short.lng", FirstLines(lines, c.lines));
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = path;
    Program program(options);

    EXPECT_EQ(program.form->File1->title() == "&Datei", c.mainWindow) << c.name;
    EXPECT_EQ(program.interfaceDialog().windowTitle() == "Schnittstelle einstellen",
              c.interfaceDialog)
        << c.name;
    EXPECT_EQ(program.timeSetup().windowTitle() == "Zeiteinstellungen", c.timeSetup) << c.name;
    EXPECT_EQ(program.tableSetup().windowTitle() == "Tabelleneinstellungen", c.tableSetup)
        << c.name;
    // The column items follow the table setup's texts, so they are German only when that window
    // loaded.
    EXPECT_EQ(program.tableSetup().C0CB->itemText(0), c.tableSetup ? "Spalte 1" : "Column 1")
        << c.name;

    // One plain message for each window the file does not cover, in the
    // order the windows start.
    std::vector<std::string> expected;
    // The flags are listed in start order: main window, interface, time setup, table setup. The
    // boxes are expected in that same order.
    for (bool loaded : {c.mainWindow, c.interfaceDialog, c.timeSetup, c.tableSetup})
        if (!loaded)
            expected.emplace_back(kWrong);
    ASSERT_EQ(boxes.shown.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(boxes.shown[i].text, expected[i]) << c.name;
        // The caption is the program name, not a text from the file.
        EXPECT_EQ(boxes.shown[i].caption, "Kivo Tessaly") << c.name;
        EXPECT_EQ(boxes.shown[i].flags, mb::Ok) << c.name;
    }
}

// Each boundary sits at a slice end, and one line less fails that window. For example, 141 lines
// covers the main window (91) and interface (109), but not time setup (142) or table setup (196).
// With 90 lines no window loads.
INSTANTIATE_TEST_SUITE_P(Lengths, ShortFile,
                         ::testing::Values(ShortCase{"196 lines", 196, true, true, true, true},
                                           ShortCase{"lines beyond the last text are never read",
                                                     300, true, true, true, true},
                                           ShortCase{"195 lines", 195, true, true, true, false},
                                           ShortCase{"142 lines", 142, true, true, true, false},
                                           ShortCase{"141 lines", 141, true, true, false, false},
                                           ShortCase{"109 lines", 109, true, true, false, false},
                                           ShortCase{"100 lines", 100, true, false, false, false},
                                           ShortCase{"91 lines", 91, true, false, false, false},
                                           ShortCase{"90 lines", 90, false, false, false, false}),
                         test::CaseName());

// Fifty lines is less than the main window's 91, so none of its texts change.
TEST(ShortFile, TheMainWindowSaysItWithItsOwnMessage) {
    // The main window's msg::WrongLanguageFile is the text the file would have
    // replaced: a file too short for it leaves the built-in one.
    const std::string path = WriteLines("main.lng", FirstLines(ReadLines(kGerman), 50));
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = path;
    Program program(options);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown[0].text, kWrong);
    EXPECT_EQ(program.form->Messages[msg::WrongLanguageFile], kWrong);
    // An unrelated message also stays English, showing that nothing from the partial slice was
    // applied.
    EXPECT_EQ(program.form->Messages[msg::ErrorOpeningKivoUsbPort], "Error Opening Kivo USB Port");
}

// Each loader returns the line count where its slice ends, or -1 when the file stops before that,
// and a failed load leaves every text as it was.
TEST(Loaders, ReturnTheEndOfTheirSliceOrMinusOne) {
    Program program;
    const Lines german = ReadLines(kGerman);
    struct Case {
        const char* name;
        std::function<int(const std::string&)> load;
        int end;
    };
    const Case cases[] = {
        {"main window",
         [&](const std::string& f) {
             return LoadLanguageForm1(*program.form, program.form->Messages, f);
         },
         91},
        {"interface",
         [&](const std::string& f) {
             return LoadLanguageInterface(program.interfaceDialog(), {}, f);
         },
         109},
        {"time setup",
         [&](const std::string& f) { return LoadLanguageTimeSetup(program.timeSetup(), {}, f); },
         142},
        {"table setup",
         [&](const std::string& f) {
             // The table setup dialog passes its own messages; the others pass an empty table.
             return LoadLanguageTableSetup(program.tableSetup(), program.tableSetup().Messages, f);
         },
         196},
    };
    for (const Case& c : cases) {
        // A file one line short of the slice end is just too short for this loader.
        const std::string shortFile =
            WriteLines("cut.lng", FirstLines(german, static_cast<std::size_t>(c.end - 1)));
        const Lines before = AllTexts(program);
        EXPECT_EQ(c.load(shortFile), -1) << c.name;
        // Compares every text in the program, not just this window's texts.
        EXPECT_EQ(AllTexts(program), before) << c.name << ": nothing changes";
        // With exactly c.end lines the load succeeds and returns that count.
        EXPECT_EQ(
            c.load(WriteLines("full.lng", FirstLines(german, static_cast<std::size_t>(c.end)))),
            c.end)
            << c.name;
    }
}

// ------------------------------------------------------------------ blank lines and selections

// Blank lines give the windows empty texts; the program's newer texts, which
// a file may leave out line by line, stay English.
TEST(BlankLines, GiveEmptyTexts) {
    // Lines(n) holds n empty strings, so every line of the file is blank.
    const std::string path = WriteLines("blank.lng", Lines(kCompleteFileLines));
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = path;
    Program program(options);
    // The 196 window texts become empty, apart from what AsStarted sets. The newer texts keep
    // their defaults because an empty line leaves them alone.
    Lines expected = AsStarted(Lines(kLanguageFileLines));
    Append(expected, EnglishExtraTexts());
    ExpectSameLines(AllTexts(program), expected, "blank.lng");
    // The empty caption still gets the version appended, leaving a leading space.
    EXPECT_EQ(program.form->Caption(), " V1.0.0");
    // The baud list keeps all nine items even when their texts are empty.
    EXPECT_EQ(program.interfaceDialog().BaudCB->count(), 9);
    EXPECT_EQ(program.interfaceDialog().BaudCB->itemText(3), "");
    // Item 3 gives 9600 even though its label is empty.
    EXPECT_EQ(program.interfaceDialog().SelectedBaud(), 9600); // the rate is the item's place
    // An empty label still gets its number, giving " 5".
    EXPECT_EQ(program.tableSetup().C2CB->itemText(4), " 5");
    EXPECT_TRUE(boxes.shown.empty());
}

// Texts in the file that look like item names don't choose items; each loader resets the
// selections to fixed indexes.
TEST(Selections, AreFixedWhateverTheFileSays) {
    Lines lines = ReadLines(kEnglish);
    lines[103] = "115200";               // BaudCB text
    lines[121] = "Corresponding Time 5"; // CorrespondingTimeCB text
    lines[133] = "Channel 3";            // ChannelCB text
    const std::string path = WriteLines("selections.lng", lines);
    Program program;
    TInterface& interfaceDialog = program.interfaceDialog();
    // The port list is filled here, and the load must keep these items.
    interfaceDialog.ComPortCB->addItems({"Kivo USB", "COM1", "COM2"});
    interfaceDialog.ComPortCB->setCurrentIndex(2);
    interfaceDialog.BaudCB->setCurrentIndex(8);
    program.timeSetup().ChannelCB->setCurrentIndex(7);
    program.timeSetup().CorrespondingTimeCB->setCurrentIndex(7);
    // Each column list starts on a different item to show that all ten are reset.
    for (int n = 0; n < 10; ++n)
        program.tableSetup().ColumnList(n)->setCurrentIndex(n + 3);

    // Returns 109, the end of the interface slice, so the loader read the whole file.
    ASSERT_EQ(LoadLanguageInterface(interfaceDialog, {}, path), 109);
    ASSERT_EQ(LoadLanguageTimeSetup(program.timeSetup(), {}, path), 142);
    ASSERT_EQ(LoadLanguageTableSetup(program.tableSetup(), program.tableSetup().Messages, path),
              196);

    // No port is chosen after the load; the loader resets the port list to index -1.
    EXPECT_EQ(interfaceDialog.ComPortCB->currentIndex(), -1);
    EXPECT_EQ(interfaceDialog.ComPortCB->count(), 3); // its items are the window's own
    // The baud rate always returns to item 3, whatever was chosen before or named in the file.
    EXPECT_EQ(interfaceDialog.BaudCB->currentIndex(), 3);
    EXPECT_EQ(program.timeSetup().CorrespondingTimeCB->currentIndex(), 0);
    EXPECT_EQ(program.timeSetup().ChannelCB->currentIndex(), 0);
    for (int n = 0; n < 10; ++n) {
        // Every column list ends with nothing chosen and still holds its 26 items.
        EXPECT_EQ(program.tableSetup().ColumnList(n)->currentIndex(), -1) << n;
        EXPECT_EQ(program.tableSetup().ColumnList(n)->count(), 26) << n;
    }
}

// ------------------------------------------------------------------ encodings and line ends

std::string Utf16Le(const std::string& utf8) {
    // The text goes through QString, so the UTF-8 input becomes UTF-16 code units, with surrogate
    // pairs for characters beyond 16 bits.
    const std::u16string wide = QString::fromStdString(utf8).toStdU16String();
    // The FF FE mark, then each unit low byte first.
    std::string out = "\xFF\xFE";
    for (char16_t u : wide) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string Utf16Be(const std::string& utf8) {
    const std::u16string wide = QString::fromStdString(utf8).toStdU16String();
    // The FE FF mark, then each unit high byte first.
    std::string out = "\xFE\xFF";
    for (char16_t u : wide) {
        out.push_back(static_cast<char>(u >> 8));
        out.push_back(static_cast<char>(u & 0xFF));
    }
    return out;
}

std::string Cp1252(const std::string& utf8) {
    // Latin-1 coincides with Windows-1252 for the German file's characters.
    const QByteArray latin =
        QString::fromStdString(utf8).toLatin1(); // the German file needs no more
    return latin.toStdString();
}

// The ending follows every line, including the last one.
std::string Joined(const Lines& lines, const std::string& ending) {
    std::string text;
    for (const std::string& line : lines)
        text += line + ending;
    return text;
}

struct VariantCase {
    const char* name;
    std::function<std::string(const Lines&)> bytes;
};

void PrintTo(const VariantCase& c, std::ostream* os) {
    *os << c.name;
}

class FileVariants : public ::testing::TestWithParam<VariantCase> {};

// Each encoding and line-ending form of the German file must give exactly the texts of the shipped
// file.
TEST_P(FileVariants, GiveTheSameTexts) {
    const Lines german = ReadLines(kGerman);
    const std::string path = TempPath("variant.lng");
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before the program reads it.
    std::ofstream(path, std::ios::binary) << GetParam().bytes(german);
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = path;
    Program program(options);
    ExpectSameLines(AllTexts(program), AsStarted(german), GetParam().name);
    EXPECT_TRUE(boxes.shown.empty());
}

// Covers the UTF-8 mark, both UTF-16 byte orders, unmarked single-byte text, each line ending, a
// missing last ending, and trailing bytes after a NUL.
INSTANTIATE_TEST_SUITE_P(
    Forms, FileVariants,
    ::testing::Values(VariantCase{"UTF-8 mark, LF",
                                  [](const Lines& l) { return "\xEF\xBB\xBF" + Joined(l, "\n"); }},
                      VariantCase{"UTF-16 LE, CR LF",
                                  [](const Lines& l) { return Utf16Le(Joined(l, "\r\n")); }},
                      VariantCase{"UTF-16 BE, CR, no last ending",
                                  [](const Lines& l) {
                                      std::string text = Joined(l, "\r");
                                      // Drops the final "\r" so that the last line has no ending.
                                      text.pop_back();
                                      return Utf16Be(text);
                                  }},
                      VariantCase{"Windows-1252, CR LF",
                                  [](const Lines& l) { return Cp1252(Joined(l, "\r\n")); }},
                      VariantCase{"Windows-1252, LF, NUL after the last line",
                                  [](const Lines& l) {
                                      // The expected texts are unchanged, so the reader stops at
                                      // the NUL and never sees "junk".
                                      return Cp1252(Joined(l, "\n")) + std::string(1, '\0') +
                                             "junk\n";
                                  }}),
    test::CaseName());

// With no mark, each two-byte UTF-8 character is read as two Windows-1252 characters, which
// produces the garbled text expected below.
TEST(FileVariants, Utf8WithoutAMarkIsReadAsWindows1252) {
    Lines german = ReadLines(kGerman);
    const std::string path = TempPath("nomark.lng");
    std::ofstream(path, std::ios::binary) << Joined(german, "\r\n");
    ProgramOptions options;
    options.languageFile = path;
    Program program(options);
    EXPECT_EQ(program.form->Messages[msg::CouldNotOpenSerialPort],
              "Fehler beim Ã–ffnen der seriellen Schnittstelle");
}

// ------------------------------------------------------------------ failures

TEST(Failures, AMissingFileIsReportedByTheMainWindowOnly) {
    // A missing file produces one box, from the main window, using the load-failure message and
    // caption. The other windows stay silent and everything keeps its built-in text.
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = TempPath("missing.lng");
    Program program(options);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Could not load Language File");
    EXPECT_EQ(boxes.shown[0].caption, "Error Loading Language File");
    EXPECT_EQ(boxes.shown[0].flags, mb::Ok);
    EXPECT_EQ(program.form->Caption(), "Kivo Tessaly V1.0.0");
    EXPECT_EQ(program.interfaceDialog().windowTitle(), "Interface Settings");
}

TEST(Failures, AFolderCountsAsMissing) {
    test::MessageBoxScript boxes;
    ProgramOptions options;
    // An empty name gives the temp folder path, which must be reported the same way as a missing
    // file.
    options.languageFile = TempPath("");
    Program program(options);
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, "Could not load Language File");
}

TEST(Failures, AnUnreadableFileIsReportedByEveryWindow) {
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = "/proc/self/mem"; // a file whose reading fails
    Program program(options);
    // Unlike a missing file, a failed read makes each of the four windows show its own box.
    ASSERT_EQ(boxes.shown.size(), 4U);
    for (const auto& box : boxes.shown) {
        EXPECT_EQ(box.text, kError);
        EXPECT_EQ(box.caption, "Kivo Tessaly");
    }
    // The texts stay in English after the failed read.
    EXPECT_EQ(program.form->File1->title(), "&File");
}

// With no language file set, nothing loads and no box appears.
TEST(Failures, AnEmptyNameLoadsNothingAndSaysNothing) {
    test::MessageBoxScript boxes;
    Program program;
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(program.form->Caption(), "Kivo Tessaly V1.0.0");
}

TEST(Failures, AMissingControlEndsTheLoadAndKeepsWhatCameBefore) {
    // A dialog that has only ComPortCB: the loader finds that control but not the ones after it.
    QDialog bare;
    auto* list = new QComboBox(&bare);
    list->setObjectName("ComPortCB");
    // The loader throws LanguageError at the first control it can't find.
    EXPECT_THROW(LoadLanguageInterface(bare, {}, kGerman), LanguageError);
    // Texts set before the missing control stay set, so a failed load here is partial rather than
    // undone.
    EXPECT_EQ(bare.windowTitle(), "Schnittstelle einstellen");
    EXPECT_EQ(list->toolTip(), "Schnittstelle wählen");

    test::MessageBoxScript boxes;
    // LoadDialogLanguage turns the thrown error into a single kError box instead of letting it
    // escape.
    LoadDialogLanguage(
        kGerman, [&](const std::string& name) { return LoadLanguageInterface(bare, {}, name); });
    ASSERT_EQ(boxes.shown.size(), 1U);
    EXPECT_EQ(boxes.shown[0].text, kError);
}

// ------------------------------------------------------------------ starting again

TEST(StartingAgain, DialogsTakeTheNewFileAndKeepTheStoredUdpSettings) {
    // Changing the language later must reload the dialogs' texts without touching the UDP numbers
    // they read from the store.
    test::MessageBoxScript boxes;
    ProgramOptions options;
    options.languageFile = kGerman;
    Program program(options);
    // Values are written through TRegTools before FormCreate, which reads them into the fields.
    TRegTools regs;
    WriteStored(regs, stored::UdpPort, 5000);
    WriteStored(regs, stored::ColumnForBib, 7);
    program.tableSetup().FormCreate(nullptr);
    EXPECT_EQ(program.tableSetup().UDPPortE->text(), "5000");
    EXPECT_EQ(program.tableSetup().ColE->text(), "7");

    // A language change: the dialogs take the new texts, and their fields
    // keep their numbers.
    regs.WriteString(kFilesKey, "Load Language File", kEnglish);
    program.interfaceDialog().LoadTexts();
    program.timeSetup().LoadTexts();
    program.tableSetup().LoadTexts();
    EXPECT_EQ(program.interfaceDialog().windowTitle(), "Interface Settings");
    EXPECT_EQ(program.timeSetup().ChannelCB->itemText(9), "Channel 9");
    EXPECT_EQ(program.tableSetup().C9CB->itemText(0), "Column 1");
    EXPECT_EQ(program.tableSetup().C9CB->count(), 26);
    // The file's design texts for the UDP fields stored nothing and show nothing.
    EXPECT_EQ(ReadStored(regs, stored::UdpPort), 5000);
    EXPECT_EQ(ReadStored(regs, stored::ColumnForBib), 7);
    EXPECT_EQ(program.tableSetup().UDPPortUD->Position(), 5000);
    EXPECT_EQ(program.tableSetup().UDPPortE->text(), "5000");
    EXPECT_EQ(program.tableSetup().ColE->text(), "7");
    EXPECT_TRUE(boxes.shown.empty());
}

// Loading again must never add a second version suffix to the caption.
TEST(StartingAgain, TheCaptionCarriesTheVersionOnce) {
    Lines lines = ReadLines(kGerman);
    lines[51] = "Tessaly Zeitmessung";
    ProgramOptions options;
    options.languageFile = WriteLines("caption.lng", lines);
    Program program(options);
    EXPECT_EQ(program.form->Caption(), "Tessaly Zeitmessung V1.0.0");
    for (int run = 0; run < 3; ++run) {
        // LoadLanguageAtStartUp returns the file's caption without the version, so each run adds
        // the suffix to a clean text.
        const std::string caption = LoadLanguageAtStartUp(*program.form);
        EXPECT_EQ(caption, "Tessaly Zeitmessung");
        program.form->SetCaption(NVString::TitleWithVersion(caption));
    }
    EXPECT_EQ(program.form->Caption(), "Tessaly Zeitmessung V1.0.0");
    // Without a file the design caption comes back.
    TRegTools().WriteString(kFilesKey, "Load Language File", "");
    EXPECT_EQ(LoadLanguageAtStartUp(*program.form), "Kivo Tessaly");
}

// ------------------------------------------------------------------ the texts after the 196 lines

struct ExtraCase {
    // One layout of the newer lines, and the four texts expected to result from it.
    const char* name;
    // Builds the file's lines from the German file's lines.
    std::function<Lines(const Lines& german)> file;
    // The Help menu, its two items and the Keys window's title.
    const char* help;
    const char* keys;
    const char* about;
    const char* keysTitle;
};

void PrintTo(const ExtraCase& c, std::ostream* os) {
    *os << c.name;
}

// Indexes from kFirstExtraTextLine by the text's number. at() throws if the file is too short for
// that line.
Lines WithLine(Lines lines, ExtraText id, const std::string& text) {
    lines.at(static_cast<std::size_t>(kFirstExtraTextLine + static_cast<int>(id))) = text;
    return lines;
}

class ExtraLines : public ::testing::TestWithParam<ExtraCase> {};

// The newer lines may each be missing, blank or extra without any box; any line that is absent or
// empty stays English.
TEST_P(ExtraLines, AreEachOptional) {
    const ExtraCase& c = GetParam();
    test::MessageBoxScript boxes;
    ProgramOptions options;
    // Written with the UTF-8 mark because the German texts contain non-ASCII characters.
    options.languageFile = WriteMarkedLines("extra.lng", c.file(ReadLines(kGerman)));
    Program program(options);
    TForm1& form = *program.form;
    // The windows take their 196 lines in every case.
    EXPECT_EQ(form.File1->title(), "&Datei") << c.name;
    EXPECT_EQ(program.tableSetup().windowTitle(), "Tabelleneinstellungen") << c.name;
    EXPECT_EQ(form.Help1->title(), c.help) << c.name;
    EXPECT_EQ(form.Keys1->text(), c.keys) << c.name;
    EXPECT_EQ(form.About1->text(), c.about) << c.name;
    // Opening the Keys window creates it, so its title can be read.
    form.Keys1Click(nullptr);
    ASSERT_NE(form.KeysWindow, nullptr);
    EXPECT_EQ(PlainWindowTitle(*form.KeysWindow), c.keysTitle) << c.name;
    // Lines a file leaves out are no fault of the file.
    EXPECT_TRUE(boxes.shown.empty()) << c.name;
}

// The "first two" case shows that the first two newer lines are the Help menu and the Keys item:
// only those two come out German.
INSTANTIATE_TEST_SUITE_P(
    Files, ExtraLines,
    ::testing::Values(ExtraCase{"the 196 lines only",
                                [](const Lines& g) { return FirstLines(g, kLanguageFileLines); },
                                "&Help", "&Keys", "&About", "Keys"},
                      ExtraCase{"all of them", [](const Lines& g) { return g; }, "&Hilfe",
                                "&Tasten", "Ü&ber", "Tasten"},
                      ExtraCase{
                          "the first two",
                          [](const Lines& g) { return FirstLines(g, kLanguageFileLines + 2); },
                          "&Hilfe", "&Tasten", "&About", "Keys"},
                      ExtraCase{"an empty line keeps its English text",
                                [](const Lines& g) { return WithLine(g, ExtraText::KeysItem, ""); },
                                "&Hilfe", "&Keys", "Ü&ber", "Tasten"},
                      ExtraCase{"lines after the last text are never read",
                                [](const Lines& g) {
                                    Lines lines = g;
                                    // Five extra lines beyond the last known text must not affect
                                    // anything.
                                    lines.insert(lines.end(), 5, "a text of a later version");
                                    return lines;
                                },
                                "&Hilfe", "&Tasten", "Ü&ber", "Tasten"}),
    test::CaseName());

// Texts containing markup, entities and "[*]" must appear exactly as written, not interpreted.
TEST(ExtraLines, ShowTheCharactersTheyHold) {
    Lines lines = ReadLines(kEnglish);
    const std::string keysTitle = "<b>Keys</b> [*]";
    const std::string aboutTitle = "<i>About</i>[*]";
    const std::string heading = "<u>Key</u>";
    const std::string does = "<img src=\"nothing.png\">F1 &amp; more";
    const std::string label = "<a href=\"http://127.0.0.1/\">Version</a>:";
    lines = WithLine(lines, ExtraText::KeysTitle, keysTitle);
    lines = WithLine(lines, ExtraText::AboutTitle, aboutTitle);
    lines = WithLine(lines, ExtraText::KeyHeading, heading);
    lines = WithLine(lines, ExtraText::DoesF1, does);
    lines = WithLine(lines, ExtraText::VersionLabel, label);
    ProgramOptions options;
    // Plain lines are enough here because every text is ASCII.
    options.languageFile = WriteLines("hostile.lng", lines);
    Program program(options);
    TForm1& form = *program.form;
    // The form is shown so that its windows are exposed and have window handles whose titles can
    // be read.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    form.Keys1Click(nullptr);
    TKeysWindow& keys = *form.KeysWindow;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&keys));
    // What the title bar shows: "[*]" as it stands, not the unsaved-changes mark.
    EXPECT_EQ(keys.windowHandle()->title().toStdString(), keysTitle);
    EXPECT_EQ(keys.Keys->horizontalHeaderItem(0)->text().toStdString(), heading);
    EXPECT_EQ(keys.Keys->item(1, 1)->text().toStdString(), does);

    form.About1Click(nullptr);
    TAboutWindow& about = *form.AboutWindow;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.windowHandle()->title().toStdString(), aboutTitle);
    // The label is set to plain text, so the link markup is shown as characters.
    EXPECT_EQ(about.VersionLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(about.VersionLabel->text().toStdString(), label);
}

// Choosing a new file from the menu updates open windows at once. A file without the newer lines
// brings their English texts back.
TEST(ExtraLines, FollowALanguageChange) {
    test::MessageBoxScript boxes;
    test::FileDialogScript files;
    Program program;
    TForm1& form = *program.form;
    form.Keys1Click(nullptr);
    form.About1Click(nullptr);
    EXPECT_EQ(form.KeysWindow->Keys->item(1, 0)->text(), "F1");
    EXPECT_EQ(form.AboutWindow->FilesHeading->text(), "Files");

    // The scripted file dialog returns this path to Language1Click.
    files.choices.push_back(kGerman);
    form.Language1Click(nullptr);
    EXPECT_EQ(form.Help1->title(), "&Hilfe");
    EXPECT_EQ(form.Keys1->text(), "&Tasten");
    // The open windows take the new texts at once.
    EXPECT_EQ(PlainWindowTitle(*form.KeysWindow), "Tasten");
    EXPECT_EQ(form.KeysWindow->Keys->item(4, 0)->text(), "Eingabe");
    EXPECT_EQ(form.AboutWindow->FilesHeading->text(), "Dateien");
    EXPECT_EQ(form.AboutWindow->CloseButton->text(), "Schließen");

    // And back: a file without the lines gives the English texts again.
    files.choices.push_back(WriteLines("short.lng", FirstLines(ReadLines(kGerman), 196)));
    form.Language1Click(nullptr);
    EXPECT_EQ(form.File1->title(), "&Datei");
    EXPECT_EQ(form.Help1->title(), "&Help");
    EXPECT_EQ(PlainWindowTitle(*form.KeysWindow), "Keys");
    EXPECT_TRUE(boxes.shown.empty());
}

// The list in lang/README.md is the one the program reads.
TEST(ExtraLines, AreListedInTheLanguageFolder) {
    // Table rows that begin with 1 or 2 are taken as the newer lines. Each holds the file line
    // number and the default text between its first and last backtick.
    std::ifstream in(TESSALY_SOURCE_DIR "/lang/README.md");
    std::string line;
    int expected = 0;
    while (std::getline(in, line)) {
        if (line.rfind("| 1", 0) != 0 && line.rfind("| 2", 0) != 0)
            continue;
        const std::size_t open = line.find('`');
        const std::size_t close = line.rfind('`');
        // Fails when there are fewer than two backticks, including none, because find and rfind
        // then agree.
        ASSERT_NE(open, close) << line;
        ASSERT_LT(expected, kExtraTextCount) << line;
        // README numbers lines from 1, so the first newer text sits at kFirstExtraTextLine + 1.
        EXPECT_EQ(std::stoi(line.substr(2)), kFirstExtraTextLine + 1 + expected) << line;
        EXPECT_EQ(line.substr(open + 1, close - open - 1),
                  DefaultExtraText(static_cast<ExtraText>(expected)))
            << line;
        ++expected;
    }
    // The README must list every newer text and no more.
    EXPECT_EQ(expected, kExtraTextCount);
}

// Every newer text has its German line: none is left to English.
TEST(ExtraLines, GermanHasEveryOne) {
    const Lines german = ReadLines(kGerman);
    // The German file must be complete, so every newer index below exists.
    ASSERT_EQ(german.size(), kCompleteFileLines);
    for (int n = 0; n < kExtraTextCount; ++n)
        EXPECT_FALSE(german[static_cast<std::size_t>(kFirstExtraTextLine + n)].empty()) << n;
}

} // namespace
} // namespace tessaly
