/*
 * Checks the text helpers in NVString against tables of inputs and expected outputs. The helpers
 * covered are time and integer formatting, field splitting, broadcast addresses built from
 * interface lists, the temporary-folder choice, version captions, system names, file sizes and
 * message boxes. Where a helper reads a process-wide source (regional separators, the interface
 * list, the message-box presenter), the test swaps in its own through a setter and sets a known
 * one back afterwards. Several tests need TMPDIR to name a writable folder before they start.
 */
#include "tools/message_box.h"
#include "tools/nvstring.h"
#include "tools/regional.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tessaly {
namespace {

// Times count ten-thousandths of a second: 600000 is 60 × 10000, so 54321 reads as 5.4321 seconds.
constexpr std::int32_t kMinute = 600000;
// Sixty minutes: 60 × 600000.
constexpr std::int32_t kHour = 36000000;

// One row for FormatTimeEx holds the time, the decimals shown, whether hours and minutes get a
// leading zero, the field width (0 for none) and the expected text. Decimals of -1 show up to four
// places without trailing zeros, and none at all when they are all zero.
struct TimeCase {
    std::int32_t t;
    int decimals;
    bool leadingZeros;
    int width;
    const char* text;
};

TEST(FormatTimeEx, Table) {
    // A worked row: 3 h 25 min plus 456789 units, where 456789 is 45.6789 s, gives "3:25:45.6789".
    // With width 6 only its last six characters, "5.6789", remain. 2147483647 is 59 h, 39 min and
    // 8.3647 s, shown as "59:39:08" with no decimals.
    const TimeCase cases[] = {
        {kMinute + 54321, 4, false, 0, "1:05.4321"},
        {0, 4, false, 0, "0.0000"},
        {0, -1, false, 0, "0"},
        {12, -1, false, 0, "0.0012"},
        {kMinute + 54300, -1, false, 0, "1:05.43"},
        {kMinute + 54000, -1, false, 0, "1:05.4"},
        {kMinute + 50000, -1, false, 0, "1:05"},
        {kMinute + 54320, -1, false, 0, "1:05.432"},
        {-(kMinute + 54321), 4, false, 0, "-1:05.4321"},
        {3 * kHour + 25 * kMinute + 456789, 4, false, 0, "3:25:45.6789"},
        {5, 4, false, 8, "  0.0005"},
        {-5, 4, false, 7, "-0.0005"},
        {9 * kHour + 5 * kMinute + 31200, 3, true, 12, "09:05:03.120"},
        {0, 3, true, 12, "00:00:00.000"},
        // A negative time whose text fills the width with a digit loses its sign.
        {-(kMinute + 54321), 4, false, 9, "1:05.4321"},
        {-(kMinute + 54321), 4, false, 10, "-1:05.4321"},
        // More than four decimals count as four; a longer text keeps its end.
        {kMinute + 54321, 7, false, 0, "1:05.4321"},
        {3 * kHour + 25 * kMinute + 456789, 4, false, 6, "5.6789"},
        // Blanks stand for the places below the time's size.
        {54321, 4, false, 9, "   5.4321"},
        {54321, 4, false, 10, "    5.4321"},
        {54321, 4, false, 12, "      5.4321"},
        {0, -1, false, 3, "  0"},
        {-54321, 2, false, 0, "-5.43"},
        // Ten hours and more, and more than one digit from 100 hours on.
        {12 * kHour + 34 * kMinute + 567890, 4, false, 0, "12:34:56.7890"},
        {2147483647, 0, false, 0, "59:39:08"},
        {-2147483647 - 1, 4, false, 0, "-59:39:08.3648"},
        {10 * kHour, 0, true, 0, "10:00:00"},
        {5, 4, true, 0, "0.0005"},
        {kMinute, 4, true, 10, "01:00.0000"},
    };
    // The separators are passed in directly, so the table does not depend on the regional
    // settings.
    for (const auto& c : cases)
        EXPECT_EQ(NVString::FormatTimeEx(c.t, c.decimals, c.leadingZeros, ".", ":", c.width),
                  c.text)
            << "t=" << c.t << " decimals=" << c.decimals << " lz=" << c.leadingZeros
            << " width=" << c.width;
}

TEST(FormatTimeEx, SeparatorsOfMoreThanOneByteCountAsOneCharacter) {
    // U+066B (Arabic decimal separator) is two bytes in UTF-8.
    EXPECT_EQ(NVString::FormatTimeEx(54321, 4, false, "\xD9\xAB", ".", 8), "  5\xD9\xAB"
                                                                           "4321");
    // The roles swap here: ',' separates the decimals and '.' the minutes.
    EXPECT_EQ(NVString::FormatTimeEx(kMinute + 54321, 4, false, ",", ".", 0), "1.05,4321");
}

// FormatTime takes its separators from the regional settings. The test leaves them at dot and
// colon when it ends.
TEST(FormatTime, UsesTheRegionalSeparators) {
    SetRegional({".", ":"});
    // 599999 is one unit below a minute, so no minutes part appears. 600000 is the first value
    // that shows one.
    EXPECT_EQ(NVString::FormatTime(599999, 4, 0), "59.9999");
    EXPECT_EQ(NVString::FormatTime(600000, 4, 0), "1:00.0000");
    SetRegional({",", "."});
    EXPECT_EQ(NVString::FormatTime(600000, 4, 0), "1.00,0000");
    EXPECT_EQ(NVString::FormatTime(5, 4, 8), "  0,0005");
    SetRegional({".", ":"});
}

// 100 units are a hundredth of a second, so t % 100 == 0 means the clock is read in whole
// hundredths. 24 * kHour is the first value past the day, and each of three readings is checked.
TEST(TimeOfDay, LiesWithinTheDayInWholeHundredths) {
    for (int i = 0; i < 3; ++i) {
        const std::int32_t t = NVString::TimeOfDay();
        EXPECT_GE(t, 0);
        EXPECT_LT(t, 24 * kHour);
        EXPECT_EQ(t % 100, 0);
    }
}

TEST(IntToText, Table) {
    struct Case {
        std::int32_t n;
        int width;
        bool zeroFill;
        const char* text;
    };
    // The result keeps only the last width characters: 12345 at width 3 gives "345". -123
    // zero-filled keeps its sign before the last two digits, "-23". Without zero fill, 0 at width
    // 3 is all blanks. A width of 0 or less gives the plain number.
    const Case cases[] = {
        {5, 3, true, "005"},     {-5, 3, true, "-05"},
        {192, 3, true, "192"},   {12345, 3, true, "345"},
        {1, 3, true, "001"},     {0, 3, true, "000"},
        {5, 3, false, "  5"},    {-5, 3, false, " -5"},
        {0, 3, false, "   "},    {-12345, 3, false, "345"},
        {-123, 3, true, "-23"},  {42, 0, true, "42"},
        {-42, -1, false, "-42"}, {0, 0, false, "0"},
        {7, 1, false, "7"},      {-2147483647 - 1, 12, true, "-02147483648"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NVString::IntToText(c.n, c.width, c.zeroFill), c.text)
            << c.n << " width " << c.width << " zero " << c.zeroFill;
}

// Fields count from 1, and 0 or a negative number gives the first field. A field past the last
// gives an empty text, as does any field but the first when the delimiter is empty. Delimiters may
// be longer than one character.
TEST(FieldOf, Table) {
    struct Case {
        const char* text;
        int n;
        const char* delimiter;
        const char* field;
    };
    const Case cases[] = {
        {"a.b.c", 1, ".", "a"}, {"a.b.c", 2, ".", "b"},    {"a.b.c", 3, ".", "c"},
        {"a.b.c", 4, ".", ""},  {"a.b.c", 0, ".", "a"},    {"a.b.c", -3, ".", "a"},
        {"abc", 1, ".", "abc"}, {"abc", 2, ".", ""},       {"a..c", 2, ".", ""},
        {"a..c", 3, ".", "c"},  {"a::b::c", 2, "::", "b"}, {"a::b::c", 3, "::", "c"},
        {"", 1, ".", ""},       {"a.b.", 3, ".", ""},      {"a.b", 2, "", ""},
        {"a.b", 1, "", "a.b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NVString::FieldOf(c.text, c.n, c.delimiter), c.field)
            << '"' << c.text << "\" field " << c.n << " by \"" << c.delimiter << '"';
}

// The two flags follow the order the loopback and down entries below use: up first, loopback
// second.
InterfaceAddress Up(std::string address, std::string name = "eth0") {
    return {std::move(name), std::move(address), true, false};
}

TEST(BroadcastAddress, FromAddressLists) {
    const InterfaceAddress loopback{"lo", "127.0.0.1", true, true};
    const InterfaceAddress down{"eth1", "10.9.8.7", false, false};
    struct Case {
        std::vector<InterfaceAddress> list;
        const char* text;
    };
    // The first entry that is up and not loopback is used. Its last part becomes 255 and every
    // part is written as three digits. With no such entry the loopback address comes back
    // unpadded. A part of four digits keeps its last three, so 1234 gives 234.
    const Case cases[] = {
        {{}, "127.0.0.1"},
        {{loopback}, "127.0.0.1"},
        {{loopback, down}, "127.0.0.1"},
        {{loopback, Up("192.168.1.23")}, "192.168.001.255"},
        {{Up("10.0.0.5")}, "010.000.000.255"},
        {{loopback, down, Up("172.16.5.9"), Up("192.168.1.1", "wlan0")}, "172.016.005.255"},
        // Parts that are not numbers read as 10, 0 and 0.
        {{Up("x.y.z.1")}, "010.000.000.255"},
        {{Up("1234.5.6.7")}, "234.005.006.255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NVString::BroadcastAddressOf(c.list), c.text) << c.list.size() << " entries";
}

// PlainDottedAddress drops the three-digit padding. It refuses texts without exactly four parts,
// parts above 255 or longer than three digits, non-digits, empty parts and stray blanks.
TEST(BroadcastAddress, LeadingZerosReadBackAsDecimal) {
    struct Case {
        const char* address;
        const char* plain;
    };
    const Case cases[] = {
        {"192.168.1.23", "192.168.1.255"},
        {"10.0.0.5", "10.0.0.255"},
        {"8.8.9.9", "8.8.9.255"},
        {"172.16.5.9", "172.16.5.255"},
    };
    for (const auto& c : cases) {
        const std::string text = NVString::BroadcastAddressOf({Up(c.address)});
        const auto plain = NVString::PlainDottedAddress(text);
        ASSERT_TRUE(plain.has_value()) << text;
        EXPECT_EQ(*plain, c.plain);
        // The plain form is one the system's own parser reads unambiguously.
        in_addr addr{};
        EXPECT_EQ(::inet_pton(AF_INET, plain->c_str(), &addr), 1) << *plain;
    }
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1.2.3.x", "1..2.3", "0001.2.3.4", "1.2.3.4 "})
        EXPECT_FALSE(NVString::PlainDottedAddress(bad).has_value()) << '"' << bad << '"';
}

// SetInterfaceAddressSource returns the source it replaces. That source is handed back afterwards
// so the system's interface list is used again.
TEST(BroadcastAddress, UsesTheReplaceableSource) {
    auto former = NVString::SetInterfaceAddressSource([] {
        return std::vector<InterfaceAddress>{{"lo", "127.0.0.1", true, true}, Up("192.168.7.40")};
    });
    EXPECT_EQ(NVString::BroadcastAddress(), "192.168.007.255");
    NVString::SetInterfaceAddressSource(std::move(former));
    // The system's own list always gives a text of the same form.
    const std::string text = NVString::BroadcastAddress();
    // Either no usable interface was found or the padded form came back; which one depends on the
    // machine.
    EXPECT_TRUE(text == "127.0.0.1" || NVString::PlainDottedAddress(text).has_value()) << text;
}

// A TMPDIR that names an existing absolute folder is returned without its trailing slash. A
// missing, relative, empty or unset one gives /tmp. TMPDIR must be set before the test, which sets
// it back to that value at the end.
TEST(GetTempFolder, TakesAnExistingTmpdirElseTheSystemFolder) {
    const std::string isolated = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ASSERT_FALSE(isolated.empty());
    // mkdir's result is not checked, so an existing folder of that name is simply reused.
    const std::string sub = isolated + "/sub";
    ::mkdir(sub.c_str(), 0700);
    struct Case {
        std::string tmpdir;
        bool set;
        std::string folder;
    };
    const Case cases[] = {
        {sub, true, sub},
        {sub + "/", true, sub},
        {isolated + "/missing", true, "/tmp"},
        {"relative/folder", true, "/tmp"},
        {"", true, "/tmp"},
        {"", false, "/tmp"},
    };
    for (const auto& c : cases) {
        if (c.set)
            ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        EXPECT_EQ(NVString::GetTempFolder(), c.folder) << c.tmpdir;
    }
    ::setenv("TMPDIR", isolated.c_str(), 1);
    EXPECT_EQ(NVString::GetWindowsFolder(), "/");
}

// TitleWithVersion appends " V" and the compiled-in version. FileVersionText gives that version
// only for the running program's own file, and an empty text for any other path, including an
// empty one.
TEST(Version, CaptionCarriesTheCompiledInVersion) {
    EXPECT_EQ(NVString::TitleWithVersion("Kivo Tessaly"), "Kivo Tessaly V1.0.0");
    EXPECT_EQ(NVString::FileVersionText(NVString::ProgramFilePath()), "1.0.0");
    // Other files have no version here.
    const std::string other = std::string(std::getenv("TMPDIR")) + "/other";
    std::ofstream(other) << "x";
    EXPECT_EQ(NVString::FileVersionText(other), "");
    EXPECT_EQ(NVString::FileVersionText(""), "");
    // ProgramFileName is the executable's name without its folder, while ProgramFilePath is
    // absolute.
    EXPECT_EQ(NVString::ProgramFileName(), "test_nvstring");
    EXPECT_EQ(NVString::ProgramFilePath().front(), '/');
}

// OperatingSystemNameOf prefers PRETTY_NAME, else NAME followed by VERSION_ID or, lacking that,
// VERSION. Single or double quotes are removed, escaped quotes unescaped and CR-LF endings
// accepted. Without any name it falls back to "Linux", and every result ends with the word size.
TEST(OperatingSystemName, FromOsRelease) {
    struct Case {
        const char* osRelease;
        bool is64;
        const char* text;
    };
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
         "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
         true, "Debian GNU/Linux 12 (bookworm) 64 Bit"},
        {"NAME=Fedora\nVERSION_ID=39\n", false, "Fedora 39 32 Bit"},
        {"NAME='Some OS'\r\nVERSION=\"1 \\\"x\\\"\"\r\n", true, "Some OS 1 \"x\" 64 Bit"},
        {"ID=arch\n", true, "Linux 64 Bit"},
        {"", false, "Linux 32 Bit"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NVString::OperatingSystemNameOf(c.osRelease, c.is64), c.text);
    // The machine's own name is only checked for its ending, which IsWow64 decides.
    const std::string own = NVString::OperatingSystemName();
    const std::string bits = NVString::IsWow64() ? " 64 Bit" : " 32 Bit";
    ASSERT_GT(own.size(), bits.size());
    EXPECT_EQ(own.substr(own.size() - bits.size()), bits);
}

// FileSize gives the byte count of a regular file, and 0 for a missing file, a folder or a file it
// may not read.
TEST(FileSize, BytesOfAFileElseZero) {
    const std::string folder = std::getenv("TMPDIR");
    struct Case {
        std::string name;
        std::string content;
    };
    // 70000 bytes is more than 16 bits can count.
    const Case cases[] = {{"empty", ""}, {"one", "x"}, {"more", std::string(70000, 'a')}};
    for (const auto& c : cases) {
        std::ofstream(folder + "/" + c.name, std::ios::binary) << c.content;
        EXPECT_EQ(NVString::FileSize(folder + "/" + c.name),
                  static_cast<std::int64_t>(c.content.size()));
    }
    EXPECT_EQ(NVString::FileSize(folder + "/missing"), 0);
    EXPECT_EQ(NVString::FileSize(folder), 0);
    const std::string locked = folder + "/locked";
    std::ofstream(locked) << "secret";
    ::chmod(locked.c_str(), 0);
    if (::geteuid() != 0) { // root reads it all the same
        EXPECT_EQ(NVString::FileSize(locked), 0);
    }
}

// ShowMessageBox hands text, caption and flags to the presenter set by SetMessageBoxPresenter and
// returns its answer. The stub answers IdYes only for flags 36, so a matching answer shows the
// flags and the result pass through unchanged.
TEST(ShowMessageBox, GoesThroughTheProgramsOneRoutine) {
    std::vector<std::string> seen;
    auto former =
        SetMessageBoxPresenter([&](const std::string& text, const std::string& caption, int flags) {
            seen.push_back(caption + "|" + text + "|" + std::to_string(flags));
            return flags == 36 ? mb::IdYes : mb::IdOk;
        });
    EXPECT_EQ(NVString::ShowMessageBox("Save?", "Tessaly", 36), mb::IdYes);
    EXPECT_EQ(NVString::ShowMessageBox("Done", "Tessaly", 0), mb::IdOk);
    // The stub refers to the local seen, so the former presenter must be back before this test
    // returns.
    SetMessageBoxPresenter(std::move(former));
    EXPECT_EQ(seen, (std::vector<std::string>{"Tessaly|Save?|36", "Tessaly|Done|0"}));
}

} // namespace
} // namespace tessaly
