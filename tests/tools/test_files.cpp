// The UTF-8 decoder, and files and folders on the disk: paths, the user's
// folders, replacing a file all at once, and the temporary files that writes
// cut short leave behind.
#include "tests/support/file_size_limit.h"
#include "tools/codepage.h"
#include "tools/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ UTF-8

struct DecodeCase {
    const char* name;
    std::string text;
    // Byte offset in text where decoding starts. The cases at 1 decode from the middle of a
    // string, one of them landing on the second byte of a valid pair, which must then count as a
    // bad lead.
    std::size_t pos;
    char32_t cp;
    // Bytes consumed. Every faulty case expects 1 and a code point of 0, so a caller that steps by
    // length resumes at the byte right after the bad one instead of swallowing bytes that may
    // begin the next character.
    std::uint32_t length;
    Utf8Fault fault;
};

// Valid sequences are taken at both ends of each length, then one group per fault. For example E0
// 9F BF would carry 0x7FF, which two bytes already hold, so the three-byte form is Overlong; F4 90
// 80 80 would carry 0x110000, one above the last code point, so it is TooLarge.
TEST(DecodeUtf8, Table) {
    using enum Utf8Fault;
    const DecodeCase cases[] = {
        {"ASCII", "A", 0, 0x41, 1, None},
        {"NUL", std::string("\0", 1), 0, 0, 1, None},
        {"DEL", "\x7F", 0, 0x7F, 1, None},
        {"two bytes", "\xC3\xA9", 0, 0xE9, 2, None},
        {"smallest of two bytes", "\xC2\x80", 0, 0x80, 2, None},
        {"largest of two bytes", "\xDF\xBF", 0, 0x7FF, 2, None},
        {"three bytes", "\xE2\x82\xAC", 0, 0x20AC, 3, None},
        {"smallest of three bytes", "\xE0\xA0\x80", 0, 0x800, 3, None},
        {"just below the surrogates", "\xED\x9F\xBF", 0, 0xD7FF, 3, None},
        {"just above the surrogates", "\xEE\x80\x80", 0, 0xE000, 3, None},
        {"largest of three bytes", "\xEF\xBF\xBF", 0, 0xFFFF, 3, None},
        {"four bytes", "\xF0\x9F\x98\x80", 0, 0x1F600, 4, None},
        {"smallest of four bytes", "\xF0\x90\x80\x80", 0, 0x10000, 4, None},
        {"largest code point", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, None},
        {"inside a text", "a\xC3\xA9z", 1, 0xE9, 2, None},
        {"followed by more", "\xE2\x82\xAC\xE2\x82\xAC", 0, 0x20AC, 3, None},

        {"overlong NUL", "\xC0\x80", 0, 0, 1, Overlong},
        {"overlong of two bytes", "\xC1\xBF", 0, 0, 1, Overlong},
        {"overlong of three bytes", "\xE0\x80\x80", 0, 0, 1, Overlong},
        {"overlong just below U+0800", "\xE0\x9F\xBF", 0, 0, 1, Overlong},
        {"overlong of four bytes", "\xF0\x80\x80\x80", 0, 0, 1, Overlong},
        {"overlong just below U+10000", "\xF0\x8F\xBF\xBF", 0, 0, 1, Overlong},

        {"first surrogate", "\xED\xA0\x80", 0, 0, 1, Surrogate},
        {"last surrogate", "\xED\xBF\xBF", 0, 0, 1, Surrogate},
        {"low surrogate", "\xED\xB0\x80", 0, 0, 1, Surrogate},

        {"just beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 1, TooLarge},
        {"largest of four bytes", "\xF7\xBF\xBF\xBF", 0, 0, 1, TooLarge},

        {"stray continuation", "\x80", 0, 0, 1, BadLead},
        {"stray last continuation", "\xBF", 0, 0, 1, BadLead},
        {"continuation inside a sequence", "\xC3\xA9", 1, 0, 1, BadLead},
        {"lead of five bytes", "\xF8\x88\x80\x80\x80", 0, 0, 1, BadLead},
        {"lead of six bytes", "\xFC\x84\x80\x80\x80\x80", 0, 0, 1, BadLead},
        {"FE", "\xFE", 0, 0, 1, BadLead},
        {"FF", "\xFF", 0, 0, 1, BadLead},

        {"two bytes cut at the end", "\xC3", 0, 0, 1, Truncated},
        {"three bytes cut at the end", "a\xE2\x82", 1, 0, 1, Truncated},
        {"four bytes cut at the end", "\xF0\x9F\x98", 0, 0, 1, Truncated},

        {"ASCII after the lead",
         "\xC3"
         "A",
         0, 0, 1, BadContinuation},
        {"ASCII as the third byte",
         "\xE2\x82"
         "A",
         0, 0, 1, BadContinuation},
        {"a new lead as the fourth byte", "\xF0\x9F\x98\xC3\xA9", 0, 0, 1, BadContinuation},
        {"NUL after the lead", std::string("\xC3\0", 2), 0, 0, 1, BadContinuation},
    };
    for (const auto& c : cases) {
        const Utf8Char got = DecodeUtf8(c.text, c.pos);
        EXPECT_EQ(got.fault, c.fault) << c.name;
        // valid() is checked against the fault as well, so the two can never disagree.
        EXPECT_EQ(got.valid(), c.fault == None) << c.name;
        EXPECT_EQ(static_cast<std::uint32_t>(got.cp), static_cast<std::uint32_t>(c.cp)) << c.name;
        EXPECT_EQ(got.length, c.length) << c.name;
    }
}

// Encodes every code point with AppendUtf8 and decodes it again: the decoder must give back the
// same value and consume exactly the bytes written. ASSERT stops at the first mismatch of the
// million or so rounds instead of printing a flood of failures.
TEST(DecodeUtf8, ReadsBackEveryCodePointAppendUtf8Writes) {
    std::string text;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // U+D800 to U+DFFF are left out because the decoder reports them as Surrogate faults, as
        // the table shows, so they cannot come back valid.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        // Cleared each round so that decoding at offset 0 sees only this character.
        text.clear();
        AppendUtf8(text, cp);
        const Utf8Char got = DecodeUtf8(text, 0);
        ASSERT_TRUE(got.valid()) << std::hex << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(got.cp, cp) << std::hex << static_cast<std::uint32_t>(cp);
        ASSERT_EQ(got.length, text.size()) << std::hex << static_cast<std::uint32_t>(cp);
    }
}

TEST(DecodeUtf8, AnInvalidByteIsSkippedAloneAndReadingFindsTheNextCharacter) {
    // a, E2 82 cut short by C3 A9 (é), then a stray 80 and z.
    const std::string text = "a\xE2\x82\xC3\xA9\x80z";
    std::vector<std::uint32_t> read;
    std::size_t pos = 0;
    // Traced: offset 0 gives 'a'; at 1, E2 82 is followed by C3, which is no continuation, so E2
    // is one bad byte; at 2, 82 is a stray continuation; at 3, C3 A9 gives é in two bytes; at 5,
    // 80 is stray; at 6 comes z. Stepping by length is what lets é be read after the broken
    // sequence.
    while (pos < text.size()) {
        const Utf8Char c = DecodeUtf8(text, pos);
        // Each faulty step is recorded as U+FFFD, so the expected list shows where the faults
        // fell.
        read.push_back(c.valid() ? static_cast<std::uint32_t>(c.cp) : 0xFFFDU);
        pos += c.length;
    }
    EXPECT_EQ(read, (std::vector<std::uint32_t>{'a', 0xFFFD, 0xFFFD, 0xE9, 0xFFFD, 'z'}));
}

// ------------------------------------------------------------------ paths

TEST(Paths, JoinAndFolder) {
    struct Case {
        std::string folder;
        std::string name;
        std::string joined;
    };
    // A slash at the end of the folder is not doubled, an empty folder joins as if it were the
    // root, and a relative folder stays relative.
    for (const Case& c :
         {Case{"/home/op", "day.xls", "/home/op/day.xls"},
          Case{"/home/op/", "day.xls", "/home/op/day.xls"}, Case{"/", "tmp", "/tmp"},
          Case{"", "day.xls", "/day.xls"}, Case{"races", "day.xls", "races/day.xls"}})
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;

    struct FolderCase {
        std::string path;
        std::string folder;
    };
    // A bare name lies in ".", a file at the root lies in "/", and a slash at the end is dropped
    // rather than read as an empty last name, so "/home/op/" lies in "/home/op".
    for (const FolderCase& c :
         {FolderCase{"/home/op/day.xls", "/home/op"}, FolderCase{"/day.xls", "/"},
          FolderCase{"day.xls", "."}, FolderCase{"races/day.xls", "races"},
          FolderCase{"/home/op/", "/home/op"}})
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

TEST(Paths, ErrnoTextIsTheSystemsText) {
    // ErrnoText must give the same words as std::strerror for a missing file, a denied permission,
    // a full disk and a file too large.
    for (const int error : {ENOENT, EACCES, ENOSPC, EFBIG})
        EXPECT_EQ(ErrnoText(error), std::strerror(error)) << error;
}

// Sets an environment variable for the lifetime of the object, or removes it
// when value is nullptr; the former value comes back afterwards.
class EnvironmentValue {
public:
    // The former value is copied before the variable changes. An empty optional means the variable
    // was unset, which keeps unset apart from set to "".
    EnvironmentValue(const char* name, const char* value) : name_(name) {
        if (const char* former = std::getenv(name))
            former_ = former;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // A copy would restore the same variable a second time.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;
    // Objects in one scope are destroyed in reverse order, so even two objects for the same name
    // leave its first value in the end.
    ~EnvironmentValue() {
        if (former_)
            ::setenv(name_.c_str(), former_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> former_;
};

TEST(UserFolders, FollowTheEnvironment) {
    struct Case {
        const char* home;
        const char* config;
        const char* data;
        std::string wantConfig;
        std::string wantData;
    };
    const Case cases[] = {
        {"/home/op", nullptr, nullptr, "/home/op/.config", "/home/op/.local/share"},
        {"/home/op/", "/etc/op-config", "/srv/op-data", "/etc/op-config", "/srv/op-data"},
        // Relative or empty folders are ignored.
        {"/home/op", "config", "data", "/home/op/.config", "/home/op/.local/share"},
        {"/home/op", "", "", "/home/op/.config", "/home/op/.local/share"},
    };
    // The three objects live in the loop body, so the environment is put back at the end of each
    // case and every case starts from the same state.
    for (const Case& c : cases) {
        const EnvironmentValue home("HOME", c.home);
        const EnvironmentValue config("XDG_CONFIG_HOME", c.config);
        const EnvironmentValue data("XDG_DATA_HOME", c.data);
        // HOME comes back as it stands, with the slash at its end in the second case.
        EXPECT_EQ(HomeFolder(), c.home);
        EXPECT_EQ(ConfigFolder(), c.wantConfig) << c.home << " " << (c.config ? c.config : "-");
        EXPECT_EQ(DataFolder(), c.wantData) << c.home << " " << (c.data ? c.data : "-");
    }
}

TEST(UserFolders, WithoutHomeThePasswordDatabaseNamesIt) {
    // Only a non-empty absolute folder is checked, since which home the database names depends on
    // the account running the test.
    const EnvironmentValue home("HOME", nullptr);
    const std::string folder = HomeFolder();
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
}

// ------------------------------------------------------------------ files

// A folder of its own under $TMPDIR, removed with everything in it.
class TempFolder {
public:
    // mkdtemp writes the made name over the XXXXXX in place, so pattern needs a writable buffer
    // and afterwards holds the folder's path. An empty TMPDIR counts as unset.
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/files-test.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // The error_code form keeps the destructor from throwing when removal fails.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names only, one level deep; the tests use it to show that nothing was left beside the
    // target.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(path_))
            names.insert(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string, since inserting from its buffer yields no
// characters.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Only the permission bits, with setuid, setgid and sticky; a path that cannot be stat'ed gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// 0 for a missing path, which is what the first round of Replace compares against.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The middle level "a" must get the mode as well as the last one. A path that is already a folder
// counts as success; a plain file, a path under a file and an empty path all fail, and the file
// keeps its contents.
TEST(MakeFolders, MakesTheMissingPartsAndRefusesWhatIsNoFolder) {
    const TempFolder folder;
    const std::string deep = folder.file("a/b/c");
    EXPECT_FALSE(IsFolder(deep));
    ASSERT_TRUE(MakeFolders(deep, 0700));
    EXPECT_TRUE(IsFolder(deep));
    EXPECT_EQ(ModeOf(folder.file("a")), 0700U);
    EXPECT_EQ(ModeOf(deep), 0700U);
    EXPECT_TRUE(MakeFolders(deep, 0700)) << "a folder that is there already";

    WriteFile(folder.file("plain"), "contents");
    EXPECT_FALSE(IsFolder(folder.file("plain")));
    EXPECT_FALSE(MakeFolders(folder.file("plain"), 0700));
    EXPECT_EQ(ReadFile(folder.file("plain")), "contents");
    EXPECT_FALSE(MakeFolders(folder.file("plain/below"), 0700));
    EXPECT_FALSE(MakeFolders("", 0700));
}

// The temporary is a hidden name beside the target, a dot in front and six characters to fill in,
// the form IsHiddenTemporaryOf recognizes. Mode 0640 differs from the 0600 one test gives the
// former file, so the two can be told apart.
FileReplacement ReplacementOf(const TempFolder& folder, const std::string& name, bool locked) {
    FileReplacement how;
    how.target = folder.file(name);
    how.temporary = folder.file("." + name + ".XXXXXX");
    how.folder = folder.path();
    how.mode = 0640;
    how.lockTemporary = locked;
    return how;
}

// The parameter is lockTemporary, so each Replace test runs once without and once with a locked
// temporary.
class Replace : public ::testing::TestWithParam<bool> {};

TEST_P(Replace, PutsTheNewContentsInPlaceWithTheGivenMode) {
    const TempFolder folder;
    const FileReplacement how = ReplacementOf(folder, "day.xls", GetParam());
    const std::string big(300000, 'x');
    // Short, large and empty contents in turn; the first round makes the target and each later
    // round replaces the file of the round before.
    for (const std::string& contents : {std::string("first"), big, std::string()}) {
        const ino_t before = InodeOf(how.target);
        const ReplaceResult result = ReplaceFileContents(how, contents);
        ASSERT_TRUE(result.ok()) << ErrnoText(result.error);
        EXPECT_EQ(result.error, 0);
        EXPECT_EQ(ReadFile(how.target), contents);
        EXPECT_EQ(ModeOf(how.target), 0640U);
        // A new inode each round shows the contents go into a fresh file renamed over the target,
        // never into the existing file.
        EXPECT_NE(InodeOf(how.target), before) << "a new file, renamed over the former";
        // Only the target remains, so no temporary outlives a successful replace.
        EXPECT_EQ(folder.entries(), std::set<std::string>{"day.xls"});
    }
}

TEST_P(Replace, AFailedRenameKeepsTheFormerFileAndRemovesTheTemporaryOne) {
    const TempFolder folder;
    FileReplacement how = ReplacementOf(folder, "day.xls", GetParam());
    // A folder in the target's place cannot be renamed over.
    ASSERT_EQ(::mkdir(how.target.c_str(), 0700), 0);
    WriteFile(how.target + "/inside", "former");
    const ReplaceResult result = ReplaceFileContents(how, "new");
    EXPECT_FALSE(result.ok());
    // Renaming a file over a folder fails with EISDIR. temporaryMade shows the failure came after
    // the temporary existed, and the entries show it was removed again.
    EXPECT_EQ(result.error, EISDIR);
    EXPECT_TRUE(result.temporaryMade);
    EXPECT_EQ(folder.entries(), std::set<std::string>{"day.xls"});
    EXPECT_EQ(ReadFile(how.target + "/inside"), "former");
}

TEST_P(Replace, AWriteThatFailsMidwayKeepsTheFormerFile) {
    const TempFolder folder;
    const FileReplacement how = ReplacementOf(folder, "day.xls", GetParam());
    WriteFile(how.target, "former");
    ::chmod(how.target.c_str(), 0600);
    ReplaceResult result;
    {
        // While the limit object lives, the 5000 bytes cannot all be written and the write fails
        // with EFBIG. The block ends the limit before anything is checked.
        const test::FileSizeLimit limit(1000);
        result = ReplaceFileContents(how, std::string(5000, 'n'));
    }
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, EFBIG);
    EXPECT_TRUE(result.temporaryMade);
    EXPECT_EQ(ReadFile(how.target), "former");
    EXPECT_EQ(ModeOf(how.target), 0600U);
    EXPECT_EQ(folder.entries(), std::set<std::string>{"day.xls"});
}

TEST_P(Replace, AMissingFolderFailsBeforeAnyFileIsMade) {
    const TempFolder folder;
    FileReplacement how = ReplacementOf(folder, "day.xls", GetParam());
    // Both names point into a folder that does not exist, so not even the temporary can be made.
    how.target = folder.file("missing/day.xls");
    how.temporary = folder.file("missing/.day.xls.XXXXXX");
    const ReplaceResult result = ReplaceFileContents(how, "new");
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_FALSE(result.temporaryMade);
    EXPECT_TRUE(folder.entries().empty());
}

// The names make the two runs show as Locked and Unlocked.
INSTANTIATE_TEST_SUITE_P(Files, Replace, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Locked" : "Unlocked"; });

// Whether another open file description can take an exclusive lock on path.
bool LockableFromElsewhere(const std::string& path) {
    // Opening the path anew gives a separate open file description. flock locks belong to
    // descriptions, so this lock fails while any descriptor of the creator's description is open.
    // LOCK_NB returns at once instead of waiting, and closing drops the probe's own lock. A path
    // that cannot be opened also gives false.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

TEST(CreateLockedTemporary, HoldsTheLockUntilTheLastCopyIsClosed) {
    const TempFolder folder;
    std::string path;
    // path receives the name made from the pattern.
    const int fd = CreateLockedTemporary(folder.file(".day.xls.XXXXXX"), path);
    ASSERT_GE(fd, 0) << ErrnoText(errno);
    EXPECT_TRUE(IsHiddenTemporaryOf(fs::path(path).filename().string(), "day.xls")) << path;
    EXPECT_EQ(folder.entries(), std::set<std::string>{fs::path(path).filename().string()});
    // dup shares the open file description, so closing fd alone keeps the lock and only closing
    // copy releases it.
    const int copy = ::dup(fd);
    ::close(fd);
    EXPECT_FALSE(LockableFromElsewhere(path));
    ::close(copy);
    EXPECT_TRUE(LockableFromElsewhere(path));

    // errno is cleared first, so ENOENT must come from the failed call.
    errno = 0;
    EXPECT_EQ(CreateLockedTemporary(folder.file("missing/.day.xls.XXXXXX"), path), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(IsHiddenTemporaryOf, Table) {
    struct Case {
        const char* entry;
        bool is;
    };
    // Exactly six letters or digits after ".day.xls." are accepted. Five or seven characters, an
    // underscore, a missing leading dot, another character where a dot belongs and another base
    // name are all refused.
    const Case cases[] = {
        {".day.xls.AbC123", true},   {".day.xls.zzzzzz", true},  {".day.xls.AbC12", false},
        {".day.xls.AbC1234", false}, {".day.xls.AbC_23", false}, {"day.xls.AbC123", false},
        {".day.xlsxAbC123", false},  {".dayxxls.AbC123", false}, {".night.xls.AbC123", false},
        {".day.xls", false},         {"day.xls", false},         {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsHiddenTemporaryOf(c.entry, "day.xls"), c.is) << c.entry;
}

TEST(RemoveUnlockedTemporaries, RemovesOnlyTheLeftoversNoWriterHolds) {
    const TempFolder folder;
    // Left01 and Left02 are the only entries expected to go. ".day.xls.tmp" has too few characters
    // after the name to count as a temporary, and ".day.xls.Link01.target" has too many.
    for (const char* name : {"day.xls", ".day.xls.Left01", ".day.xls.Left02", ".day.xls.Held01",
                             ".night.xls.Left01", ".day.xls.tmp", ".day.xls.Link01.target"})
        WriteFile(folder.file(name), name);
    // Held by a writer that is still at work.
    const int held = ::open(folder.file(".day.xls.Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A link, and a file with a second name, are no leftovers of a save.
    ASSERT_EQ(::symlink(".day.xls.Link01.target", folder.file(".day.xls.Link01").c_str()), 0);
    // The hard link gives Twin01 a link count of two.
    WriteFile(folder.file(".day.xls.Twin01"), "twin");
    ASSERT_EQ(::link(folder.file(".day.xls.Twin01").c_str(), folder.file("twin").c_str()), 0);
    ASSERT_EQ(::mkdir(folder.file(".day.xls.Fold01").c_str(), 0700), 0);

    // held stays open through the call, so its lock is in force while the folder is cleaned.
    RemoveUnlockedTemporaries(folder.path(), "day.xls");
    ::close(held);
    EXPECT_EQ(folder.entries(),
              (std::set<std::string>{"day.xls", ".day.xls.Held01", ".night.xls.Left01",
                                     ".day.xls.tmp", ".day.xls.Link01", ".day.xls.Link01.target",
                                     ".day.xls.Twin01", "twin", ".day.xls.Fold01"}));
    // The target itself is untouched.
    EXPECT_EQ(ReadFile(folder.file("day.xls")), "day.xls");

    // A missing folder is no failure.
    RemoveUnlockedTemporaries(folder.file("missing"), "day.xls");
}

} // namespace
} // namespace tessaly
