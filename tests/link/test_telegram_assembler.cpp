/*
 * Checks how TelegramAssembler decodes backup telegrams by feeding it byte strings and recording
 * what its two events report. Recorder stores OnKivoBackupReceived calls and OnLog lines in
 * vectors. Body and Telegram build a line with each field at its fixed offset, so each test
 * compares the recorded fields against a hand-traced expectation. The cases cover the decoded
 * values, lengths from 25 to 45 characters before the CR, bytes that throw a partial telegram
 * away, telegrams split at any point across Receive calls, and a bad channel that reaches only the
 * log.
 */
#include "link/telegram_assembler.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tessaly {
namespace {

// One OnKivoBackupReceived event as recorded; the defaulted == lets whole records, and vectors of
// them, be compared in one assertion, text included.
struct Backup {
    char info;
    int start;
    int channel;
    char mode;
    int time;
    // The text the event passes, which the first test shows ends with the telegram's CR.
    std::string kivo;
    bool operator==(const Backup&) const = default;
};

// An assembler with every event recorded.
struct Recorder {
    TelegramAssembler a;
    std::vector<Backup> backups;
    std::vector<std::string> log;

    // Both handlers capture this, so every event is stored in this Recorder's own vectors.
    Recorder() {
        a.OnKivoBackupReceived = [this](char i, int s, int c, char m, int t, const char* k) {
            // The const char* is copied into a std::string here, so the record does not depend on
            // the buffer it pointed into.
            backups.push_back({i, s, c, m, t, k});
        };
        a.OnLog = [this](std::string_view l) { log.emplace_back(l); };
    }
};

// A telegram up to its carriage return: Info, start number, channel, mode and
// time at their fixed positions.
std::string Body(std::string_view info, std::string_view start, char channel, std::string_view mode,
                 std::string_view time) {
    // Offsets: Info at 0, start number at 1 to 4, two blanks, channel at 7, mode at 8, a blank,
    // time at 10 to 22, then " 00"; 1+4+2+1+1+1+13+3 = 26 characters.
    return std::string(info) + std::string(start) + "  " + channel + std::string(mode) + " " +
           std::string(time) + " 00";
}

// 26 characters and a carriage return, as the device sends a backup line.
std::string Telegram(std::string_view start = "0012", char channel = '3',
                     std::string_view time = "12:34:56.7890") {
    // With the defaults this is the worked telegram " 0012  3M 12:34:56.7890 00" and its CR.
    return Body(" ", start, channel, "M", time) + "\r";
}

TEST(BackupAssembler, DecodesTheFixedOffsets) {
    Recorder r;
    r.a.Receive(Telegram());
    r.a.Receive(Telegram("0012", '3', "12:34:56.78  "));
    r.a.Receive(Telegram("  12"));
    ASSERT_EQ(r.backups.size(), 3U);
    // 452967890 = 12*36000000 + 34*600000 + 56*10000 + 7890, from the hour, minute, second and
    // fraction places.
    EXPECT_EQ(r.backups[0], (Backup{' ', 12, 3, 'M', 452967890, Telegram()}));
    // Blanks at the last two time places count as zero: 452967800 loses only the 90.
    EXPECT_EQ(r.backups[1].time, 452967800);
    EXPECT_EQ(r.backups[2].start, -17588); // blanks are not digits, and nothing checks
}

struct SerialCase {
    const char* name;
    std::string body;             // the telegram without its carriage return
    std::optional<Backup> record; // none: dropped with a line in the log
};

// Makes gtest name each case by its label instead of dumping its bytes.
void PrintTo(const SerialCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialRecord : public ::testing::TestWithParam<SerialCase> {};

// A case without a record must give no backup and exactly one log line; a case with one must give
// exactly that record and an empty log.
TEST_P(SerialRecord, CarriesTheDecodedFieldsUnchecked) {
    const SerialCase& c = GetParam();
    Recorder r;
    r.a.Receive(c.body + "\r");
    if (!c.record) {
        EXPECT_TRUE(r.backups.empty()) << c.name;
        EXPECT_EQ(r.log.size(), 1U) << c.name;
        return;
    }
    Backup expected = *c.record;
    // The table leaves kivo empty; the expected text is the body plus the CR appended above.
    expected.kivo = c.body + "\r";
    ASSERT_EQ(r.backups.size(), 1U) << c.name;
    EXPECT_EQ(r.backups[0], expected) << c.name;
    EXPECT_TRUE(r.log.empty()) << c.name;
}

const std::string kWorked = Body(" ", "0012", '3', "M", "12:34:56.7890"); // 26 characters

// Worked character-code cases, taking each place as its code minus '0': a blank is 32 - 48 = -16,
// so "  12" gives -16000 - 1600 + 10 + 2 = -17588; '-' is -3, giving -3000 + 1 = -2999; 'a' is 49,
// giving 490 + 1 = 491; a blank tenths place replaces 7000 with -16000, giving 452944890; '<' in
// the hour tens is 12, and 12*360000000 = 4320000000 wraps by 2^32.
INSTANTIATE_TEST_SUITE_P(
    Telegrams, SerialRecord,
    ::testing::Values(
        SerialCase{"26 characters", kWorked, Backup{' ', 12, 3, 'M', 452967890, {}}},
        SerialCase{"27 characters", kWorked + "0", Backup{' ', 12, 3, 'M', 452967890, {}}},
        SerialCase{"28 characters", kWorked + "00", Backup{' ', 12, 3, 'M', 452967890, {}}},
        SerialCase{"29 characters", kWorked + "000", Backup{' ', 12, 3, 'M', 452967890, {}}},
        SerialCase{"info and mode as they come", Body("R", "0012", '3', "Z", "12:34:56.7890"),
                   Backup{'R', 12, 3, 'Z', 452967890, {}}},
        // The start number is taken by the codes of its characters.
        SerialCase{"blanks before the number", Body(" ", "  12", '0', " ", "12:34:56.7890"),
                   Backup{' ', -17588, 0, ' ', 452967890, {}}},
        SerialCase{"sign", Body(" ", "-001", '0', " ", "12:34:56.7890"),
                   Backup{' ', -2999, 0, ' ', 452967890, {}}},
        SerialCase{"letter in the number", Body(" ", "00a1", '0', " ", "12:34:56.7890"),
                   Backup{' ', 491, 0, ' ', 452967890, {}}},
        SerialCase{"blank tenths", Body(" ", "0012", '3', "M", "12:34:56. 890"),
                   Backup{' ', 12, 3, 'M', 452944890, {}}},
        SerialCase{"blanks at the last two places", Body(" ", "0012", '3', "M", "12:34:56.78  "),
                   Backup{' ', 12, 3, 'M', 452967800, {}}},
        // No range check: times outside the day pass, and the 64-bit sum is
        // taken modulo 2^32.
        SerialCase{"midnight", Body(" ", "0001", '1', " ", "00:00:00.0000"),
                   Backup{' ', 1, 1, ' ', 0, {}}},
        SerialCase{"24 hours", Body(" ", "0001", '1', " ", "24:00:00.0000"),
                   Backup{' ', 1, 1, ' ', 864000000, {}}},
        SerialCase{"letter in the hours", Body(" ", "0012", '3', "M", "<0:00:00.0000"),
                   Backup{' ', 12, 3, 'M', 4320000000 - 4294967296, {}}},
        SerialCase{"letters at every time position", Body(" ", "0012", '3', "M", "zz:zz:zz.zzzz"),
                   Backup{' ', 12, 3, 'M', -264148858, {}}},
        SerialCase{"channel letter", Body(" ", "0012", 'X', "M", "12:34:56.7890"), std::nullopt},
        SerialCase{"channel blank", Body(" ", "0012", ' ', "M", "12:34:56.7890"), std::nullopt}));

// Fifty telegrams are decoded three ways: in one call, one byte per call, and in random pieces of
// 0 to 40 bytes. All three must give identical records, so no decoding state may depend on where a
// Receive call ends.
TEST(BackupAssembler, ArbitrarySplitsGiveTheSameRecords) {
    std::string stream;
    for (int i = 0; i < 50; ++i)
        stream += Telegram(std::to_string(1000 + i), static_cast<char>('0' + i % 10));
    Recorder whole;
    whole.a.Receive(stream);
    ASSERT_EQ(whole.backups.size(), 50U);

    Recorder byteByByte;
    for (char c : stream)
        byteByByte.a.Receive(std::string_view(&c, 1));
    EXPECT_EQ(byteByByte.backups, whole.backups);

    // A fixed seed keeps the split points the same on every run; a drawn length of 0 passes an
    // empty view.
    std::mt19937 random(7);
    Recorder pieces;
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 40)(random);
        pieces.a.Receive(std::string_view(stream).substr(pos, n));
        pos += n;
    }
    EXPECT_EQ(pieces.backups, whole.backups);
}

struct LengthCase {
    int charactersBeforeCR;
    bool raises;
};

class BackupLength : public ::testing::TestWithParam<LengthCase> {};

// The line is cut, or padded with '0', to the given length before its CR. Only 26 to 29 characters
// raise a record, and the telegram after it must still decode to the worked values, whatever the
// rejected one left behind.
TEST_P(BackupLength, OnlyTwentySixToTwentyNineCharactersCount) {
    Recorder r;
    std::string t = Telegram();
    t.pop_back(); // 26 characters
    // From 26 characters, 25 drops the last '0', while 30, 31 and 45 append that many minus 26
    // zeros.
    t.resize(static_cast<std::size_t>(GetParam().charactersBeforeCR), '0');
    r.a.Receive(t + "\r");
    EXPECT_EQ(r.backups.size(), GetParam().raises ? 1U : 0U) << GetParam().charactersBeforeCR;
    r.a.Receive(Telegram()); // whatever came before, the next telegram starts clean
    EXPECT_EQ(r.backups.back(), (Backup{' ', 12, 3, 'M', 452967890, Telegram()}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, BackupLength,
                         ::testing::Values(LengthCase{25, false}, LengthCase{26, true},
                                           LengthCase{29, true}, LengthCase{30, false},
                                           LengthCase{31, false}, LengthCase{45, false}));

// Each bad byte goes in at offset 12, which leaves only the 14 characters after it, and the CR,
// for the next attempt: too few for a record.
TEST(BackupAssembler, ResetBytesDiscardTheTelegram) {
    for (const std::string& bad :
         {std::string("\n"), std::string("\x80"), std::string("\xFF"), std::string("{")}) {
        Recorder r;
        std::string t = Telegram();
        t.insert(12, bad);
        r.a.Receive(t);
        EXPECT_TRUE(r.backups.empty()) << static_cast<int>(static_cast<unsigned char>(bad[0]));
    }
    Recorder r;
    r.a.Receive(Telegram() + "\n" + Telegram()); // CR LF pairs: the LF only resets
    EXPECT_EQ(r.backups.size(), 2U);
}

// Channels 'X' and blank are each dropped with one log line that carries the telegram text; only
// the '9' line becomes a record.
TEST(BackupAssembler, ATelegramWithoutChannelDigitNeverReachesTheSink) {
    Recorder r;
    r.a.Receive(Telegram("0012", 'X') + Telegram("0013", ' ') + Telegram("0014", '9'));
    ASSERT_EQ(r.backups.size(), 1U);
    EXPECT_EQ(r.backups[0].start, 14);
    ASSERT_EQ(r.log.size(), 2U);
    EXPECT_NE(r.log[0].find(" 0012  XM"), std::string::npos);
}

// The first ten bytes arrive before any backup handler is set and are not kept. The remaining 17
// bytes, CR included, are then no telegram, and only the next whole one is.
TEST(Assemblers, OnlyAssemblersWithAnEventTouchTheirBuffers) {
    TelegramAssembler a;
    std::vector<int> times;
    a.Receive(Telegram().substr(0, 10)); // no backup event yet: these bytes are not kept
    a.OnKivoBackupReceived = [&](char, int, int, char, int t, const char*) { times.push_back(t); };
    a.Receive(Telegram().substr(10));
    EXPECT_TRUE(times.empty());
    a.Receive(Telegram());
    EXPECT_EQ(times.size(), 1U);
}

} // namespace
} // namespace tessaly
