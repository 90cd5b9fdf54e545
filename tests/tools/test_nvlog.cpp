/*
 * A GoogleTest suite for NVLog, checking how it writes its log file: the default file is opened by
 * the first WriteLine, each opening writes three header lines, and each closing writes a closing
 * line. It also checks the size limit on an existing file, that text is written verbatim,
 * switching and failed opens, and the regional time-stamp format. The helpers read a file back as
 * lines and strip the 13-character time stamp. The fixture resets the regional separators and
 * deletes the default file before each test, so tests that share one process do not see each
 * other's lines.
 */
#include "tools/nvlog.h"
#include "tools/nvstring.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaly {
namespace {

std::string TempFolder() {
    // The default log file is expected in this folder too.
    return std::getenv("TMPDIR");
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    // getline removes only the '\n', so a '\r' written as part of a text stays at the end of the
    // line.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A line's text after its time stamp, which must have the form hh:mm:ss.hh0.
std::string TextOf(const std::string& line) {
    static const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d0\t)");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // 13 is the 12 characters of hh:mm:ss.hh0 plus the tab; a line of just a stamp and tab gives
    // an empty text.
    return line.size() > 13 ? line.substr(13) : std::string();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first entry is the decimal separator and the second the time separator, as the
        // regional test shows with {",", "."}.
        SetRegional({".", ":"});
        ::unlink(NVLog::DefaultLogFileName().c_str()); // when the tests share one process
    }
    void TearDown() override { SetRegional({".", ":"}); }
};

TEST_F(LogTest, FirstLineBringsTheHeaderAndTheEndTheClosingLine) {
    const std::string path = TempFolder() + "/DebugFiletest_nvlog.log";
    EXPECT_EQ(NVLog::DefaultLogFileName(), path);
    {
        NVLog log;
        EXPECT_EQ(log.LogFileName(), "");
        // The first line opens the default file lazily and returns the text unchanged.
        EXPECT_EQ(log.WriteLine("Start FormCreate"), "Start FormCreate");
        EXPECT_EQ(log.LogFileName(), path);
        log.WriteLine("End FormCreate");
    }
    const auto lines = Lines(path);
    // Six lines: three header lines, the two written lines and the closing line written by the
    // destructor.
    ASSERT_EQ(lines.size(), 6u);
    const std::string opened = TextOf(lines[0]);
    EXPECT_EQ(opened.rfind("Logfile opend: ", 0), 0u) << opened;
    EXPECT_GT(opened.size(), std::string("Logfile opend: ").size()); // the date follows
    EXPECT_EQ(TextOf(lines[1]), "Program:" + NVString::ProgramFilePath() + " V1.0.0");
    EXPECT_EQ(TextOf(lines[2]), "Operating System: " + NVString::OperatingSystemName());
    EXPECT_EQ(TextOf(lines[3]), "Start FormCreate");
    EXPECT_EQ(TextOf(lines[4]), "End FormCreate");
    EXPECT_EQ(TextOf(lines[5]), "Logfile closed");

    // The next start appends a new header to the same file.
    {
        NVLog log;
        log.WriteLine("again");
    }
    const auto more = Lines(path);
    // The second session adds five lines (3 header + "again" + closing), so "again" is at index 9.
    ASSERT_EQ(more.size(), 11u);
    EXPECT_EQ(TextOf(more[6]).rfind("Logfile opend: ", 0), 0u);
    EXPECT_EQ(TextOf(more[9]), "again");
    EXPECT_EQ(TextOf(more[10]), "Logfile closed");
}

TEST_F(LogTest, WithoutAnyLineTheFileIsNotTouched) {
    { NVLog log; }
    // A log that never wrote a line creates no file, even on destruction.
    EXPECT_FALSE(Exists(NVLog::DefaultLogFileName()));
    NVLog log;
    EXPECT_FALSE(log.OpenLog(""));
    EXPECT_EQ(log.LogFileName(), "");
}

TEST_F(LogTest, SizeIsCheckedWhenTheFileIsOpened) {
    struct Case {
        std::size_t size;
        bool kept;
    };
    // An existing file of up to 1500000 bytes is kept and appended to, one byte more is replaced,
    // and an empty file is kept as well.
    const Case cases[] = {{1500000, true}, {1500001, false}, {0, true}};
    for (const auto& c : cases) {
        const std::string path = TempFolder() + "/size-" + std::to_string(c.size) + ".log";
        const std::string old(c.size, '\x01'); // a byte no header holds
        std::ofstream(path, std::ios::binary) << old;
        {
            NVLog log;
            EXPECT_TRUE(log.OpenLog(path));
            log.WriteLine("record");
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string now = text.str();
        if (c.kept) {
            ASSERT_GE(now.size(), old.size()) << c.size;
            EXPECT_EQ(now.compare(0, old.size(), old), 0) << c.size;
            // The new header starts right after the old bytes and its 13-character stamp.
            EXPECT_EQ(now.find("Logfile opend: "), old.size() + 13) << c.size;
        } else {
            EXPECT_EQ(now.find('\x01'), std::string::npos) << c.size;
            // A replaced file starts directly with the header.
            EXPECT_EQ(now.find("Logfile opend: "), 13u) << c.size;
        }
    }
}

TEST_F(LogTest, TextIsWrittenAsItStands) {
    const std::string path = TempFolder() + "/plain.log";
    const std::vector<std::string> texts = {
        "100% done %s %d %n",
        "C:\\Temp\\new\\table.xls",
        "Info: StartNumber:12 Channel:3 Mode:M Time:452967890 KivoString: 0012 3M 12:34:56.7890\r",
        "umlauts \xC3\xA4\xC3\xB6\xC3\xBC",
        "",
    };
    {
        NVLog log;
        ASSERT_TRUE(log.OpenLog(path));
        for (const auto& text : texts)
            EXPECT_EQ(log.WriteLine(text), text);
    }
    const auto lines = Lines(path);
    // Four extra lines: the three header lines and the closing line.
    ASSERT_EQ(lines.size(), texts.size() + 4);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(TextOf(lines[3 + i]), texts[i]);
}

TEST_F(LogTest, OpeningAnotherFileClosesTheFirst) {
    const std::string first = TempFolder() + "/first.log";
    const std::string second = TempFolder() + "/second.log";
    NVLog log;
    ASSERT_TRUE(log.OpenLog(first));
    log.WriteLine("one");
    ASSERT_TRUE(log.OpenLog(second));
    EXPECT_EQ(log.LogFileName(), second);
    // Opening the second file writes the closing line into the first.
    EXPECT_EQ(TextOf(Lines(first).back()), "Logfile closed");
    // An empty name returns false and closes the current file.
    EXPECT_FALSE(log.OpenLog(""));
    EXPECT_EQ(log.LogFileName(), "");
    EXPECT_EQ(TextOf(Lines(second).back()), "Logfile closed");
}

TEST_F(LogTest, AFileThatCannotBeOpenedDropsTheLineAndIsTriedAgain) {
    const std::string folder = TempFolder() + "/later";
    const std::string path = folder + "/trace.log";
    NVLog log;
    // The failed open leaves no file name, and the same path can be opened once the folder exists.
    EXPECT_FALSE(log.OpenLog(path)); // its folder is missing
    EXPECT_EQ(log.LogFileName(), "");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_TRUE(log.OpenLog(path));
    EXPECT_FALSE(log.OpenLog(""));

    // A folder in the place of the default file: the line is dropped.
    const std::string defaultName = NVLog::DefaultLogFileName();
    ASSERT_EQ(::mkdir(defaultName.c_str(), 0700), 0);
    // WriteLine still returns the text when the default file cannot be opened; since no name is
    // kept, the next WriteLine tries again.
    EXPECT_EQ(log.WriteLine("dropped"), "dropped");
    EXPECT_EQ(log.LogFileName(), "");
    ASSERT_EQ(::rmdir(defaultName.c_str()), 0);
    log.WriteLine("kept");
    EXPECT_EQ(log.LogFileName(), defaultName);
    log.OpenLog("");
    const auto lines = Lines(defaultName);
    // The three header lines, "kept" and the closing line; "dropped" was never written.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(TextOf(lines[3]), "kept");
}

TEST_F(LogTest, TimeStampsUseTheRegionalSeparatorsAndCanBeLeftOut) {
    const std::string path = TempFolder() + "/regional.log";
    {
        NVLog log;
        ASSERT_TRUE(log.OpenLog(path));
        SetRegional({",", "."});
        log.WriteLine("comma");
        // With TimeStamp false, lines (the closing line too) are written without the stamp and
        // tab.
        log.TimeStamp = false;
        log.WriteLine("bare");
    }
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 6u);
    // With the separators swapped, the stamp becomes hh.mm.ss,hh0.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(\d\d\.\d\d\.\d\d,\d\d0\tcomma)")))
        << lines[3];
    EXPECT_EQ(lines[4], "bare");
    EXPECT_EQ(lines[5], "Logfile closed");
}

} // namespace
} // namespace tessaly
