/*
 * Tests TRegTools, SettingsFile, the settings text format and MemoryRegistry, which keep named
 * integer and text values under backslash-separated keys. StoreTest gives each test its own
 * settings file under TMPDIR and collects operator notices in boxes_ instead of showing them, so
 * tests can count them. Store() builds fresh SettingsFile objects that share that one path. The
 * tests trace the read rules (defaults stored on first read, wrong types replaced), the handling
 * of damaged files, writes from several objects or processes, and round trips through the text
 * format. The user-store tests rely on HOME and XDG_CONFIG_HOME being set.
 */
#include "tools/message_box.h"
#include "tools/regtools.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tessaly {
namespace {

// Expected file texts below spell this key out in full, so it must match them exactly.
constexpr const char* kKey = "Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings";

// Reads the whole file as bytes; a file that cannot be opened yields an empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Uses lstat rather than stat, so a link counts as present even when its target is missing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Lists the names in a folder without . and .., sorted so they compare against fixed lists. A
// missing folder gives an empty list.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A settings file in a folder of its own under the test's temporary folder,
// with the operator's notices collected instead of shown.
class StoreTest : public ::testing::Test {
protected:
    // The folder is named after the running test, so no two tests share a settings file. It is not
    // created here, which lets a test check that reads alone leave it absent.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        ASSERT_NE(tmp, nullptr);
        folder_ = std::string(tmp) + "/store-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        path_ = folder_ + "/registry.conf";
        // The stub answers IdOk to every notice, and the former presenter is kept for TearDown.
        formerPresenter_ = SetMessageBoxPresenter(
            [this](const std::string& text, const std::string& caption, int flags) {
                boxes_.push_back(caption + "|" + text + "|" + std::to_string(flags));
                return mb::IdOk;
            });
    }
    void TearDown() override { SetMessageBoxPresenter(std::move(formerPresenter_)); }

    // Each call makes a new SettingsFile on the same path, standing for a separate opening of the
    // same file.
    std::shared_ptr<SettingsFile> Store() { return std::make_shared<SettingsFile>(path_); }
    // mkdir's result is ignored, so this works whether or not the folder exists.
    void Prepare(const std::string& text) {
        ::mkdir(folder_.c_str(), 0700);
        WriteFile(path_, text);
    }

    std::string folder_;
    std::string path_;
    std::vector<std::string> boxes_;
    MessageBoxPresenter formerPresenter_;
};

TEST_F(StoreTest, FreshStoreFollowsTheReadRules) {
    TRegTools regs(Store());
    // Reads with an empty default create nothing, not even the folder.
    EXPECT_EQ(regs.ReadString(kKey, "Load Language File", ""), "");
    EXPECT_FALSE(Exists(folder_));

    // A read with any non-empty default stores that default in the file, as the text searches
    // below show: a key header line, then one line per value with its type.
    EXPECT_EQ(regs.ReadString(kKey, "Manual IP", "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(regs.ReadInteger(kKey, "Baud", 9600), 9600);
    EXPECT_EQ(regs.ReadInteger(kKey, "Com Port", -1), -1);
    const std::string text = ReadFile(path_);
    EXPECT_NE(text.find("[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings]\n"), std::string::npos);
    EXPECT_NE(text.find("\"Manual IP\" = text:\"127.0.0.1\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"Baud\" = int:9600\n"), std::string::npos);
    EXPECT_NE(text.find("\"Com Port\" = int:-1\n"), std::string::npos);
    EXPECT_EQ(text.find("Load Language File"), std::string::npos);

    // Second reads return what is stored, whatever default is given now.
    EXPECT_EQ(regs.ReadString(kKey, "Manual IP", "10.0.0.1"), "127.0.0.1");
    EXPECT_EQ(regs.ReadInteger(kKey, "Baud", 1200), 9600);
    // A new object on the same file sees the values kept across runs.
    TRegTools again(Store());
    EXPECT_EQ(again.ReadInteger(kKey, "Com Port", 5), -1);
    // None of these reads met a damaged file, so no notice was shown.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(StoreTest, TypedWrongFileFollowsTheReadRules) {
    Prepare("[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings]\n"
            "\"Baud\" = text:\"9600\"\n"
            "\"Com Port\" = int:abc\n"
            "\"UDP Port\" = bin:00ff\n"
            "\"Window Top\" = int:99999999999\n"
            "\"Manual IP\" = text:\"\"\n"
            "\"Auto Broadcast\" = int:4294967295\n"
            "\"Send via UDP\" = int:7\n");
    TRegTools regs(Store());
    struct IntCase {
        const char* name;
        std::int32_t def;
        std::int32_t read;
        const char* storedAfter;
    };
    // 4294967295 is 2^32 − 1; read as 32 bits it becomes -1 and is kept rather than replaced.
    // 99999999999 fits neither signed nor unsigned 32 bits, so the default 0 takes its place.
    const IntCase cases[] = {
        {"Baud", 9600, 9600, "\"Baud\" = int:9600\n"},              // text replaced
        {"Com Port", 1, 1, "\"Com Port\" = int:1\n"},               // unreadable number
        {"UDP Port", 4459, 4459, "\"UDP Port\" = int:4459\n"},      // unknown type
        {"Window Top", 0, 0, "\"Window Top\" = int:0\n"},           // out of 32 bits
        {"Auto Broadcast", 1, -1, "\"Auto Broadcast\" = int:-1\n"}, // 32 bits either way
        {"Send via UDP", 0, 7, "\"Send via UDP\" = int:7\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(regs.ReadInteger(kKey, c.name, c.def), c.read) << c.name;
    const std::string text = ReadFile(path_);
    for (const auto& c : cases)
        EXPECT_NE(text.find(c.storedAfter), std::string::npos) << c.storedAfter << "\n" << text;
    // An existing empty text is returned as empty; a number is not a text.
    EXPECT_EQ(regs.ReadString(kKey, "Manual IP", "127.0.0.1"), "");
    // ReadString throws RegistryTypeError instead of replacing a stored integer.
    EXPECT_THROW(regs.ReadString(kKey, "Send via UDP", "x"), RegistryTypeError);
    EXPECT_TRUE(boxes_.empty());
    // Wrong types are not damage: the file is rewritten in place, no damaged copy is made, and the
    // lock file stays beside it.
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"registry.conf", "registry.conf.lock"}));
}

// Each text has a line or ending the parser refuses. The file is copied aside with its exact bytes
// under a name starting registry.conf.damaged-. One notice names both paths, and the defaults then
// read are stored in a new file.
TEST_F(StoreTest, DamagedFileIsSetAsideOnceAndDefaultsAreUsed) {
    const std::vector<std::string> damaged = {
        "[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings]\n\"Baud\" = int:1200\nthis is no "
        "value\n",
        "\"Baud\" = int:1200\n",                               // value outside a section
        "[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings\n", // section not closed
        "[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings]\n\"Baud = int:1200\n",
        std::string("[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings]\n\"Baud\" = int:1200\n") +
            std::string(64, '\0'), // what a power loss can leave behind
    };
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        // Every case starts with no folder at all, so copies from earlier cases are not counted.
        std::filesystem::remove_all(folder_);
        boxes_.clear();
        Prepare(damaged[i]);
        auto store = Store();
        TRegTools regs(store);
        EXPECT_EQ(regs.ReadInteger(kKey, "Baud", 9600), 9600);
        EXPECT_EQ(regs.ReadInteger(kKey, "Com Port", 1), 1);
        // 4800 is ignored: the first read already stored 9600 in the new file, so nothing was set
        // aside a second time.
        EXPECT_EQ(regs.ReadInteger(kKey, "Baud", 4800), 9600);

        std::vector<std::string> copies;
        for (const auto& name : FilesIn(folder_))
            if (name.rfind("registry.conf.damaged-", 0) == 0)
                copies.push_back(name);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(ReadFile(folder_ + "/" + copies[0]), damaged[i]);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_NE(boxes_[0].find(path_), std::string::npos) << boxes_[0];
        EXPECT_NE(boxes_[0].find(folder_ + "/" + copies[0]), std::string::npos) << boxes_[0];
        // The caption, the first field of each boxes_ entry, is the program's title.
        EXPECT_EQ(boxes_[0].rfind("Kivo Tessaly|", 0), 0u) << boxes_[0];
        EXPECT_NE(ReadFile(path_).find("\"Baud\" = int:9600"), std::string::npos);
    }
}

// Two damaged files in turn must give two copies with different names, each holding its own text,
// and one notice each.
TEST_F(StoreTest, AnEarlierCopyOfADamagedFileIsNotOverwritten) {
    Prepare("garbage one\n");
    TRegTools(Store()).ReadInteger(kKey, "Baud", 9600);
    WriteFile(path_, "garbage two\n");
    TRegTools(Store()).ReadInteger(kKey, "Baud", 9600);
    std::vector<std::string> contents;
    for (const auto& name : FilesIn(folder_))
        if (name.rfind("registry.conf.damaged-", 0) == 0)
            contents.push_back(ReadFile(folder_ + "/" + name));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"garbage one\n", "garbage two\n"}));
    EXPECT_EQ(boxes_.size(), 2u);
}

// With the folder read-only, the damaged file can neither be moved aside nor replaced. A read with
// an empty default still returns empty, since it would store nothing. Reads that would store a
// default, and all writes, throw RegistryError.
TEST_F(StoreTest, UnreadableFileThatCannotBeMovedIsNeverWrittenOver) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any folder";
    Prepare("garbage\n");
    WriteFile(path_ + ".lock", ""); // the lock can be taken, the file not moved
    ::chmod(folder_.c_str(), 0500);
    auto store = Store();
    TRegTools regs(store);
    EXPECT_EQ(regs.ReadString(kKey, "Load Language File", ""), "");
    EXPECT_THROW(regs.ReadInteger(kKey, "Baud", 9600), RegistryError);
    EXPECT_THROW(regs.WriteInteger(kKey, "Baud", 1200), RegistryError);
    ::chmod(folder_.c_str(), 0700);
    EXPECT_EQ(ReadFile(path_), "garbage\n");
    ASSERT_EQ(boxes_.size(), 1u); // told once, not on every attempt
    EXPECT_NE(boxes_[0].find("could not be moved aside"), std::string::npos);
}

TEST_F(StoreTest, UnreadableFileInAFolderOfTheSystemIsLeftAlone) {
    // A system file that is no settings file, in a folder nobody may write.
    const std::string system = "/proc/version";
    if (!Exists(system))
        GTEST_SKIP() << "no " << system;
    const std::string before = ReadFile(system);
    // A SettingsFile may take any path; here it is /proc/version, whose text the parser refuses
    // and whose folder cannot be written.
    auto store = std::make_shared<SettingsFile>(system);
    TRegTools regs(store);
    EXPECT_EQ(regs.ReadString(kKey, "Load Language File", ""), "");
    EXPECT_THROW(regs.ReadInteger(kKey, "Baud", 9600), RegistryError);
    EXPECT_THROW(regs.WriteString(kKey, "Manual IP", "1.2.3.4"), RegistryError);
    // Nothing was written to it.
    EXPECT_EQ(ReadFile(system), before);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].find(system), std::string::npos);
}

// Writes through one object keep whatever another object or a hand edit put into the file before.
// Two objects writing in turn therefore keep each other's values, and the later write to Baud
// wins.
TEST_F(StoreTest, TwoStoreObjectsWritingInTurnKeepEachOthersValues) {
    auto first = Store();
    auto second = Store();
    TRegTools a(first);
    TRegTools b(second);
    a.WriteInteger(kKey, "Baud", 1200);
    b.WriteInteger(kKey, "Com Port", 3);
    a.WriteString("Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Files", "Load Language File",
                  "/home/user/de.lng");
    b.WriteInteger(kKey, "Baud", 2400);
    EXPECT_EQ(a.ReadInteger(kKey, "Baud", 0), 2400);
    EXPECT_EQ(a.ReadInteger(kKey, "Com Port", 0), 3);
    EXPECT_EQ(
        b.ReadString("Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Files", "Load Language File", ""),
        "/home/user/de.lng");
    // A hand edit between two writes is kept as well.
    std::string text = ReadFile(path_);
    // The added name COM7 is unquoted, a form the parser accepts.
    text += "\n[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Ports]\nCOM7 = text:\"Kivo\"\n";
    WriteFile(path_, text);
    a.WriteInteger(kKey, "UDP Port", 5000);
    EXPECT_EQ(b.ReadString("Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Ports", "COM7", ""), "Kivo");
    EXPECT_EQ(b.ReadInteger(kKey, "UDP Port", 0), 5000);
}

// Two forked processes write 25 values each through their own SettingsFile. Afterwards all 50 must
// be in the file, which shows that no write overwrote another.
TEST_F(StoreTest, TwoRunningCopiesDoNotLoseWrites) {
    constexpr int kWrites = 25;
    std::vector<pid_t> children;
    for (int copy = 0; copy < 2; ++copy) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child uses no gtest assertion: any exception becomes exit code 1. _exit leaves
        // without running the atexit handlers and static destructors inherited from the parent.
        if (pid == 0) {
            int failures = 0;
            try {
                SettingsFile store(path_);
                for (int i = 0; i < kWrites; ++i)
                    store.Write(kKey,
                                "Copy " + std::to_string(copy) + " Value " + std::to_string(i),
                                RegValue::Integer(i));
            } catch (...) {
                failures = 1;
            }
            ::_exit(failures);
        }
        children.push_back(pid);
    }
    // Every child must have ended normally with code 0.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    SettingsFile store(path_);
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(
                store.Read(kKey, "Copy " + std::to_string(copy) + " Value " + std::to_string(i)),
                RegValue::Integer(i))
                << copy << " " << i;
    // No temporary file is left behind.
    EXPECT_EQ(FilesIn(folder_), (std::vector<std::string>{"registry.conf", "registry.conf.lock"}));
}

// The settings path is a relative link to another file in the same folder. After a write the path
// must still be a link, and the target must hold both its old value and the new one.
TEST_F(StoreTest, ALinkedSettingsFileStaysALink) {
    ::mkdir(folder_.c_str(), 0700);
    const std::string target = folder_ + "/kept-elsewhere.conf";
    WriteFile(target, "[Software\\Other]\n\"Keep\" = int:1\n");
    ASSERT_EQ(::symlink("kept-elsewhere.conf", path_.c_str()), 0);
    TRegTools regs(Store());
    regs.WriteInteger(kKey, "Baud", 1200);
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    const std::string text = ReadFile(target);
    EXPECT_NE(text.find("\"Keep\" = int:1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Baud\" = int:1200"), std::string::npos) << text;
}

// Keys compare without case and ignore leading, trailing and doubled backslashes; names also
// compare without case.
TEST_F(StoreTest, KeysAndNamesIgnoreCaseAndStrayBackslashes) {
    TRegTools regs(Store());
    regs.WriteInteger(kKey, "Com Port", 4);
    EXPECT_EQ(
        regs.ReadInteger("\\software\\\\vantor-timing\\KIVO\\Tessaly\\settings\\", "COM PORT", 1),
        4);
    regs.WriteInteger("SOFTWARE\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings", "com port", 5);
    const std::string written = ReadFile(path_);
    std::string text = written;
    EXPECT_NE(text.find("[Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings]"), std::string::npos);
    EXPECT_NE(text.find("\"Com Port\" = int:5"), std::string::npos);
    // One key and one value, with the spelling of their first write.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(text.find("\n[software"), text.rfind("\n[software"));
    EXPECT_EQ(text.find("com port"), text.rfind("com port"));
    // A line break in a key, or in an Other value written straight to the backend, is refused with
    // RegistryError.
    EXPECT_THROW(regs.WriteInteger("Bad\nKey", "x", 1), RegistryError);
    EXPECT_THROW(regs.Backend().Write(kKey, "x", RegValue::Other("two\nlines")), RegistryError);
    EXPECT_EQ(ReadFile(path_), written); // refused writes change nothing
}

// Every text must come back equal after SettingsText and then ParseSettingsText, both as a text
// value and as a value name. This covers quotes, backslashes, control characters, multi-byte
// characters and outer blanks.
TEST(SettingsText, RoundTripsEveryText) {
    const std::vector<std::string> texts = {
        "",
        "plain",
        "with \"quotes\" and \\backslash\\",
        "C:\\temp\\x41",
        "tab\there, line\nbreak, cr\r, bell\x07, del\x7F",
        "umlauts \xC3\xA4\xC3\xB6\xC3\xBC and euro \xE2\x82\xAC",
        " leading and trailing blanks ",
        "= [not a section] # nor a comment",
    };
    SettingsContents contents;
    contents.push_back({"Software\\A", {}});
    contents.push_back({"Software\\B ] odd", {}});
    for (std::size_t i = 0; i < texts.size(); ++i) {
        contents[0].values.emplace_back("Text " + std::to_string(i), RegValue::Text(texts[i]));
        // An empty name is replaced by x. The integers run from -3 to 4, so negatives are
        // included.
        contents[1].values.emplace_back(texts[i].empty() ? std::string("x") : texts[i],
                                        RegValue::Integer(static_cast<std::int32_t>(i) - 3));
    }
    contents[0].values.emplace_back("Other", RegValue::Other("bin:00ff"));
    // -2147483647 - 1 is the smallest 32-bit value; 2147483648 alone does not fit in an int32.
    contents[0].values.emplace_back("Smallest", RegValue::Integer(-2147483647 - 1));
    const SettingsParse parsed = ParseSettingsText(SettingsText(contents));
    ASSERT_TRUE(parsed.ok) << parsed.error << " at " << parsed.errorLine;
    ASSERT_EQ(parsed.contents.size(), contents.size());
    for (std::size_t k = 0; k < contents.size(); ++k) {
        EXPECT_EQ(parsed.contents[k].path, contents[k].path);
        EXPECT_EQ(parsed.contents[k].values, contents[k].values);
    }
}

// Hand-edited forms are accepted: # and ; comments, CR-LF lines, and blanks around a section name
// along with its trailing backslash. So are unquoted names, a blank after int:, a leading + and a
// bare quoted text read as a text value.
TEST(SettingsText, HandEditedForms) {
    const SettingsParse parsed = ParseSettingsText("\xEF\xBB\xBF# comment\r\n"
                                                   "; another comment\n"
                                                   "  [ Software\\A\\ ]  \r\n"
                                                   "Plain Name = int: 42\n"
                                                   "\"Quoted\"=text:\"x\"\n"
                                                   "Bare = \"bare text\"\n"
                                                   "Path = text:\"C:\\Users\\me\"\n"
                                                   "Plus = int:+7\n"
                                                   "Trailing = text:\"a\" junk\n"
                                                   "Empty =\n"
                                                   "Twice = int:1\n"
                                                   "twice = int:2\n"
                                                   "[software\\a]\n"
                                                   "Later = int:3\n");
    ASSERT_TRUE(parsed.ok) << parsed.error << " at " << parsed.errorLine;
    ASSERT_EQ(parsed.contents.size(), 1u);
    EXPECT_EQ(parsed.contents[0].path, "Software\\A");
    // Anything not fully understood becomes Other holding the raw text after the equals sign, like
    // the junk after a quoted text and the empty value. A repeated name, compared without case,
    // takes the later value and keeps the first spelling. A repeated section, also compared
    // without case, joins the first.
    const std::vector<std::pair<std::string, RegValue>> expected = {
        {"Plain Name", RegValue::Integer(42)}, {"Quoted", RegValue::Text("x")},
        {"Bare", RegValue::Text("bare text")}, {"Path", RegValue::Text("C:\\Users\\me")},
        {"Plus", RegValue::Integer(7)},        {"Trailing", RegValue::Other("text:\"a\" junk")},
        {"Empty", RegValue::Other("")},        {"Twice", RegValue::Integer(2)},
        {"Later", RegValue::Integer(3)},
    };
    EXPECT_EQ(parsed.contents[0].values, expected);

    const SettingsParse bad = ParseSettingsText("[A]\nok = int:1\n\nno value here\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.errorLine, 4);
}

// Blanks between separators at either end of a key: trimming them uncovers
// another separator, which must go too, or a key written to the file reads
// back as another key (found by the settings parser's fuzz target).
TEST(SettingsText, KeyPathsWithBlanksBesideSeparatorsReadBackUnchanged) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A\\B#\\\\\\   \\\\", "A\\B#"}, {" \\ \\A", "A"},       {"A\\ \\ ", "A"},
        {"\\\\ A \\ B \\\\ ", "A \\ B"}, {"A\\ \\B", "A\\ \\B"},
    };
    for (const auto& [raw, normal] : cases) {
        EXPECT_EQ(NormalizeKeyPath(raw), normal) << raw;
        // Normalizing twice must give the same result as normalizing once.
        EXPECT_EQ(NormalizeKeyPath(NormalizeKeyPath(raw)), NormalizeKeyPath(raw)) << raw;
    }
    // The written text of a parsed file must be stable: a second parse and write gives the same
    // bytes.
    const SettingsParse parsed = ParseSettingsText("[A\\B#\\\\\\      \\\\]\nx = int:1\n[A\\B]\n");
    ASSERT_TRUE(parsed.ok);
    const std::string written = SettingsText(parsed.contents);
    const SettingsParse again = ParseSettingsText(written);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(SettingsText(again.contents), written);
}

// Carriage returns at the end of a line that is not a number or a quoted
// text, as doubled line ends leave them: the value must not keep them, or the
// next reading takes the last one for the line end and the value changes.
TEST(SettingsText, ValuesEndingInCarriageReturnsReadBackUnchanged) {
    // The carriage returns follow an unreadable number, a readable one, a section line and an odd
    // value with a return inside it.
    for (const std::string text : {"[K]\r\no = int:-\r\r\r", "[K]\no = int:-x\r\r\r\n",
                                   "[K]\r\r\no = int:7\r\r\n", "[K]\no = odd\rx\r\r\n"}) {
        const SettingsParse parsed = ParseSettingsText(text);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        const std::string written = SettingsText(parsed.contents);
        const SettingsParse again = ParseSettingsText(written);
        ASSERT_TRUE(again.ok);
        EXPECT_EQ(again.contents, parsed.contents);
        EXPECT_EQ(SettingsText(again.contents), written);
    }
    // A readable number with returns after it still reads as the integer.
    EXPECT_EQ(ParseSettingsText("[K]\r\r\no = int:7\r\r\n").contents[0].values[0].second,
              RegValue::Integer(7));
}

// DefaultSettingsPath uses XDG_CONFIG_HOME only when it is absolute, otherwise HOME/.config, and
// the test puts the variable back afterwards.
TEST(UserStore, LivesUnderTheConfigFolder) {
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(DefaultSettingsPath(), config + "/tessaly/registry.conf");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(DefaultSettingsPath(),
              std::string(std::getenv("HOME")) + "/.config/tessaly/registry.conf");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    TRegTools regs; // the user's store
    EXPECT_EQ(regs.ReadInteger(kKey, "Baud", 9600), 9600);
    EXPECT_NE(ReadFile(config + "/tessaly/registry.conf").find("\"Baud\" = int:9600"),
              std::string::npos);
    auto memory = std::make_shared<MemoryRegistry>();
    // SetUserRegistry swaps the store that default-constructed TRegTools use and returns the
    // former one. Restoring it shows the file's 9600 again.
    auto former = SetUserRegistry(memory);
    EXPECT_EQ(TRegTools().ReadInteger(kKey, "Baud", 1200), 1200);
    EXPECT_EQ(memory->Read(kKey, "Baud"), RegValue::Integer(1200));
    SetUserRegistry(former);
    EXPECT_EQ(TRegTools().ReadInteger(kKey, "Baud", 1200), 9600);
}

// MemoryRegistry keeps the same read rules as SettingsFile. An empty default stores nothing, and a
// text where an integer is wanted is replaced by the default. Names compare without case, and a
// written empty text reads back empty.
TEST(MemoryRegistry, FollowsTheSameReadRules) {
    auto memory = std::make_shared<MemoryRegistry>();
    TRegTools regs(memory);
    EXPECT_EQ(regs.ReadString(kKey, "Load Language File", ""), "");
    EXPECT_FALSE(memory->Read(kKey, "Load Language File").has_value());
    memory->Write(kKey, "Baud", RegValue::Text("9600"));
    EXPECT_EQ(regs.ReadInteger(kKey, "baud", 9600), 9600);
    EXPECT_EQ(memory->Read(kKey, "Baud"), RegValue::Integer(9600));
    regs.WriteString(kKey, "Manual IP", "");
    EXPECT_EQ(regs.ReadString(kKey, "Manual IP", "127.0.0.1"), "");
}

class PersonalFolderTest : public ::testing::Test {
protected:
    // Each test starts without a user-dirs file, and with no Documents folder under HOME if one
    // was empty. The results of mkdir, unlink and rmdir are ignored.
    void SetUp() override {
        home_ = std::getenv("HOME");
        config_ = std::getenv("XDG_CONFIG_HOME");
        ::mkdir(config_.c_str(), 0700);
        ::unlink((config_ + "/user-dirs.dirs").c_str());
        ::rmdir((home_ + "/Documents").c_str());
    }
    std::string home_;
    std::string config_;
};

TEST_F(PersonalFolderTest, StoredValueFirstWithoutItsTrailingSeparator) {
    struct Case {
        const char* stored;
        const char* folder;
    };
    // A trailing backslash or slash is dropped from the stored value, except when the value is the
    // root /.
    const Case cases[] = {
        {"C:\\Users\\me\\Documents\\", "C:\\Users\\me\\Documents"},
        {"C:\\Users\\me\\Documents", "C:\\Users\\me\\Documents"},
        {"/srv/timing/", "/srv/timing"},
        {"/srv/timing", "/srv/timing"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        auto memory = std::make_shared<MemoryRegistry>();
        memory->Write(kShellFoldersKey, kPersonalValue, RegValue::Text(c.stored));
        EXPECT_EQ(TRegTools(memory).GetPersonalFolder(), c.folder) << c.stored;
    }
}

// The order of choice is the stored text value, then XDG_DOCUMENTS_DIR from user-dirs.dirs with
// $HOME expanded and a trailing slash dropped, then HOME/Documents if it exists, then HOME itself.
// Nothing found this way is stored.
TEST_F(PersonalFolderTest, OtherwiseTheXdgDocumentsFolderAndNothingIsStored) {
    auto memory = std::make_shared<MemoryRegistry>();
    TRegTools regs(memory);
    // No user-dirs file and no Documents folder: the home folder.
    EXPECT_EQ(regs.GetPersonalFolder(), home_);
    ::mkdir((home_ + "/Documents").c_str(), 0700);
    EXPECT_EQ(regs.GetPersonalFolder(), home_ + "/Documents");
    WriteFile(config_ + "/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                           "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(regs.GetPersonalFolder(), home_ + "/Dokumente");
    WriteFile(config_ + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/data/papers/\"\n");
    EXPECT_EQ(regs.GetPersonalFolder(), "/data/papers");
    WriteFile(config_ + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"relative/papers\"\n");
    // A relative documents folder is ignored, so the Documents folder made above is chosen.
    EXPECT_EQ(regs.GetPersonalFolder(), home_ + "/Documents");
    EXPECT_FALSE(memory->Read(kShellFoldersKey, kPersonalValue).has_value());
    // A stored value of the wrong type counts as none and stays as it is.
    memory->Write(kShellFoldersKey, kPersonalValue, RegValue::Integer(3));
    EXPECT_EQ(regs.GetPersonalFolder(), home_ + "/Documents");
    EXPECT_EQ(memory->Read(kShellFoldersKey, kPersonalValue), RegValue::Integer(3));
}

} // namespace
} // namespace tessaly
