/*
 * These tests cover the serial telegrams of the simulator and the generator that plays them.
 * Backup and display telegrams are built from fields and compared byte for byte with fixed
 * strings. They are then fed to a SerialAssembler receiver, which must decode the same fields.
 * Refusal tests require std::out_of_range for any field that does not fit its place. The generator
 * tests step a Generator through Play and check its numbering and wraps, its seeded replay, its
 * random ranges, its display telegrams, and damaged telegrams that the receiver must drop without
 * harming their neighbours.
 */
#include "sim/telegram.h"
#include "tests/sim/serial_assembler.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace tessaly::sim {
namespace {

using testing::Malformed;
using testing::SerialAssembler;
using testing::WellFormedBackup;

// Adds up a time of day in ticks. The expected strings show the last argument as the four digits
// after the point, so T(12, 34, 56, 7890) is written 12:34:56.7890.
constexpr int T(int h, int m, int s, int ticks) {
    return h * kTicksPerHour + m * kTicksPerMinute + s * kTicksPerSecond + ticks;
}

// Fields in the order the telegrams carry them.
Impulse Imp(char info, int startNumber, int channel, char mode, int time) {
    Impulse i;
    i.info = info;
    i.startNumber = startNumber;
    i.channel = channel;
    i.mode = mode;
    i.time = time;
    return i;
}

// A place of -1 means the telegram carries no place. With place 5 the same fields gain a trailing
// "05"; with -1 the time is followed directly by '\r'.
DisplayFields Board(char address, int startNumber, char mode, int time, int place) {
    DisplayFields f;
    f.address = address;
    f.startNumber = startNumber;
    f.mode = mode;
    f.time = time;
    f.place = place;
    return f;
}

// Pairs an impulse with the exact bytes BackupTelegram must produce for it.
struct BackupCase {
    Impulse impulse;
    const char* bytes;
};

class BackupLayout : public ::testing::TestWithParam<BackupCase> {};

// Each case is checked three ways: the bytes match, WellFormedBackup accepts them, and the
// receiver decodes exactly one backup whose five fields equal the input.
TEST_P(BackupLayout, IsByteForByteAndDecodesAtTheFixedOffsets) {
    const BackupCase& c = GetParam();
    const std::string telegram = BackupTelegram(c.impulse);
    EXPECT_EQ(telegram, c.bytes);
    EXPECT_TRUE(WellFormedBackup(telegram));
    SerialAssembler receiver;
    receiver.Feed(telegram);
    ASSERT_EQ(receiver.backups.size(), 1U);
    const auto& decoded = receiver.backups[0];
    EXPECT_EQ(decoded.info, c.impulse.info);
    EXPECT_EQ(decoded.startNumber, c.impulse.startNumber);
    EXPECT_EQ(decoded.channel, c.impulse.channel);
    EXPECT_EQ(decoded.mode, c.impulse.mode);
    EXPECT_EQ(decoded.time, c.impulse.time);
}

// Reading the strings: the info character, a four-digit start number, the channel right-aligned in
// three places, the mode, a space, the time to four decimals, " 00" and '\r'. The cases cover the
// smallest time of one tick, the largest of 23:59:59.9999, start number 0, and punctuation as
// info.
INSTANTIATE_TEST_SUITE_P(
    Telegrams, BackupLayout,
    ::testing::Values(
        BackupCase{Imp(' ', 12, 3, 'M', T(12, 34, 56, 7890)), " 0012  3M 12:34:56.7890 00\r"},
        BackupCase{Imp(' ', 1, 0, ' ', 1), " 0001  0  00:00:00.0001 00\r"},
        BackupCase{Imp('X', 9999, 9, 'z', T(23, 59, 59, 9999)), "X9999  9z 23:59:59.9999 00\r"},
        BackupCase{Imp(' ', 0, 5, ' ', T(10, 5, 0, 500)), " 0000  5  10:05:00.0500 00\r"},
        BackupCase{Imp('!', 407, 1, 'S', T(9, 0, 7, 30)), "!0407  1S 09:00:07.0030 00\r"}));

// Each bad impulse moves one field just past its range: start number outside 0..9999, channel
// outside 0..9, time outside 0 up to one tick before kTicksPerDay, a control character as info,
// and '{' as mode.
TEST(BackupLayout, RefusesFieldsThatDoNotFitTheirPlace) {
    const Impulse good = Imp(' ', 12, 3, 'M', T(12, 0, 0, 0));
    // Copies the good impulse and applies one change, so each bad entry differs from an accepted
    // impulse in one field only.
    auto with = [&good](auto change) {
        Impulse i = good;
        change(i);
        return i;
    };
    const Impulse bad[] = {
        with([](Impulse& i) { i.startNumber = 10000; }),
        with([](Impulse& i) { i.startNumber = -1; }),
        with([](Impulse& i) { i.channel = 10; }),
        with([](Impulse& i) { i.channel = -1; }),
        with([](Impulse& i) { i.time = kTicksPerDay; }),
        with([](Impulse& i) { i.time = -1; }),
        with([](Impulse& i) { i.info = '\r'; }),
        with([](Impulse& i) { i.mode = '{'; }),
    };
    EXPECT_NO_THROW(BackupTelegram(good));
    for (const Impulse& impulse : bad) {
        // Only the numeric fields are streamed into the failure message; the character fields are
        // not printed.
        EXPECT_THROW(BackupTelegram(impulse), std::out_of_range)
            << impulse.startNumber << " " << impulse.channel << " " << impulse.time;
    }
}

// Adds the layout, since the same fields are written with or without the address letter.
struct DisplayCase {
    DisplayFields fields;
    DisplayLayout layout;
    const char* bytes;
};

class DisplayLayoutTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayLayoutTest, IsByteForByteAndDecodesAtTheFixedOffsets) {
    const DisplayCase& c = GetParam();
    const std::string telegram = DisplayTelegram(c.fields, c.layout);
    EXPECT_EQ(telegram, c.bytes);

    // The receiver takes it as a display telegram of the intended layout and
    // never as a backup telegram.
    SerialAssembler receiver;
    receiver.Feed(telegram);
    ASSERT_EQ(receiver.displays.size(), 1u);
    EXPECT_TRUE(receiver.backups.empty());
    const auto& got = receiver.displays[0];
    // The plain telegram starts directly with the start number, so in that layout the receiver
    // reports a blank address whatever letter the fields held.
    EXPECT_EQ(got.address, c.layout == DisplayLayout::Address ? c.fields.address : ' ');
    EXPECT_EQ(got.startNumber, c.fields.startNumber);
    EXPECT_EQ(got.mode, c.fields.mode);
    // The display shows only thousandths, and it truncates rather than rounds. For example, 7890
    // ticks show as .789 and decode back to 7890, while 15 ticks show as .001 and decode as 10.
    EXPECT_EQ(got.time, c.fields.time - c.fields.time % 10); // thousandths, cut
    EXPECT_EQ(got.place, c.fields.place);
}

// Reading the strings: an optional address letter, a three-digit start number, the mode, four
// spaces, the time to thousandths, a two-digit place only when the place is 0 or more, then '\r'.
// The 9999-tick case shows .999 followed by place 99, which is why it ends in "99999".
INSTANTIATE_TEST_SUITE_P(
    Telegrams, DisplayLayoutTest,
    ::testing::Values(DisplayCase{Board('A', 12, 'M', T(12, 34, 56, 7890), -1),
                                  DisplayLayout::Address, "A012M    12:34:56.789\r"},
                      DisplayCase{Board('A', 12, 'M', T(12, 34, 56, 7890), 5),
                                  DisplayLayout::Address, "A012M    12:34:56.78905\r"},
                      DisplayCase{Board('L', 999, ' ', T(23, 59, 59, 9999), 99),
                                  DisplayLayout::Address, "L999     23:59:59.99999\r"},
                      DisplayCase{Board('A', 12, 'M', T(12, 34, 56, 7890), -1),
                                  DisplayLayout::Plain, "012M    12:34:56.789\r"},
                      DisplayCase{Board('A', 12, 'M', T(12, 34, 56, 7890), 42),
                                  DisplayLayout::Plain, "012M    12:34:56.78942\r"},
                      DisplayCase{Board('C', 0, 'M', T(0, 0, 0, 15), 7), DisplayLayout::Plain,
                                  "000M    00:00:00.00107\r"}));

// 'M' is refused as an address in the address layout, but the same fields pass in the plain
// layout. The loop then tries a start number too wide for three digits, places outside -1..99, a
// full day as time, and DEL as mode.
TEST(DisplayLayoutTest, RefusesFieldsThatDoNotFitTheirPlace) {
    const DisplayFields good = Board('A', 12, 'M', T(12, 0, 0, 0), -1);
    auto with = [&good](auto change) {
        DisplayFields f = good;
        change(f);
        return f;
    };
    EXPECT_NO_THROW(DisplayTelegram(good, DisplayLayout::Address));
    EXPECT_THROW(
        DisplayTelegram(with([](DisplayFields& f) { f.address = 'M'; }), DisplayLayout::Address),
        std::out_of_range);
    // The plain layout has no address, so any letter will do.
    EXPECT_NO_THROW(
        DisplayTelegram(with([](DisplayFields& f) { f.address = 'M'; }), DisplayLayout::Plain));
    for (const DisplayFields& f : {with([](DisplayFields& x) { x.startNumber = 1000; }),
                                   with([](DisplayFields& x) { x.place = 100; }),
                                   with([](DisplayFields& x) { x.place = -2; }),
                                   with([](DisplayFields& x) { x.time = kTicksPerDay; }),
                                   with([](DisplayFields& x) { x.mode = '\x7f'; })}) {
        EXPECT_THROW(DisplayTelegram(f, DisplayLayout::Plain), std::out_of_range);
    }
}

// Pulls telegrams until the generator reports Done. The limit stops a generator that never
// finishes from hanging the test.
std::vector<Telegram> Play(const GeneratorOptions& options, std::size_t limit = 100000) {
    Generator generator(options);
    std::vector<Telegram> out;
    while (!generator.Done() && out.size() < limit) {
        out.push_back(generator.Next());
    }
    return out;
}

// Joins the telegrams into one stream, as a serial line would carry them.
std::string Bytes(const std::vector<Telegram>& telegrams) {
    std::string out;
    for (const Telegram& t : telegrams) {
        out += t.bytes;
    }
    return out;
}

// Setting gapMin equal to gapMax fixes every gap at 5000 ticks, and the channels are used in the
// listed order 3, 1, 4, then again from 3.
TEST(Generator, PlaysNumbersChannelsAndTimesAsAsked) {
    GeneratorOptions o;
    o.count = 5;
    o.firstNumber = 9998;
    o.channels = {3, 1, 4};
    o.startTime = T(23, 59, 59, 0);
    o.gapMin = o.gapMax = 5000;
    o.mode = 'M';
    const std::vector<Telegram> played = Play(o);
    // Numbers go on at 1 after 9999; a time on midnight itself becomes 0.0001.
    EXPECT_EQ(Bytes(played), " 9998  3M 23:59:59.0000 00\r"
                             " 9999  1M 23:59:59.5000 00\r"
                             " 0001  4M 00:00:00.0001 00\r"
                             " 0002  3M 00:00:00.5000 00\r"
                             " 0003  1M 00:00:01.0000 00\r");
    // Every telegram here is a plain backup, its index counts from 0, and its bytes equal
    // BackupTelegram of the impulse it carries.
    ASSERT_EQ(played.size(), 5u);
    for (std::size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].kind, TelegramKind::Backup);
        EXPECT_EQ(played[i].index, i);
        EXPECT_EQ(played[i].bytes, BackupTelegram(played[i].impulse));
    }
}

// Random channels, gaps, damage and display telegrams are all switched on, so the seed reaches
// every random choice. The same seed must give identical bytes, and seed 43 must give different
// bytes.
TEST(Generator, TheSameSeedReplaysTheSameBytes) {
    GeneratorOptions o;
    o.count = 500;
    o.randomChannels = true;
    o.channels = {0, 1, 2, 7};
    o.gapMin = 1;
    o.gapMax = 40000;
    o.damagePerMillion = 100000;
    o.display = true;
    o.seed = 42;
    const std::string first = Bytes(Play(o));
    EXPECT_EQ(Bytes(Play(o)), first);
    o.seed = 43;
    EXPECT_NE(Bytes(Play(o)), first);
}

// Over 2000 impulses, each gap must lie within gapMin..gapMax inclusive. Every listed channel must
// appear and no other. More than 100 distinct gaps shows the gaps are actually drawn at random.
TEST(Generator, RandomGapsAndChannelsStayInTheirRanges) {
    GeneratorOptions o;
    o.count = 2000;
    o.randomChannels = true;
    o.channels = {2, 5, 8};
    o.gapMin = 2500;
    o.gapMax = 7500;
    o.seed = 9;
    const std::vector<Telegram> played = Play(o);
    ASSERT_EQ(played.size(), 2000u);
    std::set<int> channels;
    std::set<int> gaps;
    for (std::size_t i = 0; i < played.size(); ++i) {
        channels.insert(played[i].impulse.channel);
        if (i > 0) {
            const int gap = played[i].impulse.time - played[i - 1].impulse.time;
            ASSERT_GE(gap, o.gapMin);
            ASSERT_LE(gap, o.gapMax);
            gaps.insert(gap);
        }
    }
    EXPECT_EQ(channels, (std::set<int>{2, 5, 8}));
    EXPECT_GT(gaps.size(), 100u) << "gaps are not drawn at random";
}

// With display on, 8 impulses give 16 telegrams: each backup is directly followed by a display
// telegram for the same impulse.
TEST(Generator, CountsImpulsesAndFollowsEachWithItsDisplayTelegram) {
    GeneratorOptions o;
    o.count = 8;
    o.display = true;
    const std::vector<Telegram> played = Play(o);
    ASSERT_EQ(played.size(), 16u);
    // Four forms by turns: address, plain, address with place, plain with place.
    const std::size_t lengths[] = {22, 21, 24, 23};
    SerialAssembler receiver;
    for (std::size_t i = 0; i < played.size(); i += 2) {
        EXPECT_EQ(played[i].kind, TelegramKind::Backup);
        EXPECT_EQ(played[i + 1].kind, TelegramKind::Display);
        EXPECT_EQ(played[i + 1].impulse, played[i].impulse);
        EXPECT_EQ(played[i + 1].bytes.size(), lengths[(i / 2) % 4]) << played[i + 1].bytes;
        // Each backup and its display are fed together, so the receiver's two lists stay
        // index-aligned with k.
        receiver.Feed(played[i].bytes + played[i + 1].bytes);
    }
    ASSERT_EQ(receiver.backups.size(), 8u);
    ASSERT_EQ(receiver.displays.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        const Impulse& impulse = played[2 * k].impulse;
        EXPECT_EQ(receiver.backups[k].startNumber, impulse.startNumber);
        // The display shows the start number modulo 1000, so it fits three digits.
        EXPECT_EQ(receiver.displays[k].startNumber, impulse.startNumber % 1000);
        EXPECT_EQ(receiver.displays[k].time, impulse.time - impulse.time % 10);
        // In the address forms the letter is 'A' plus the channel. The forms with a place give 1 +
        // k, so k = 2 and 3 show places 3 and 4.
        EXPECT_EQ(receiver.displays[k].address, k % 2 == 0 ? 'A' + impulse.channel : ' ');
        EXPECT_EQ(receiver.displays[k].place, (k / 2) % 2 == 1 ? static_cast<int>(1 + k) : -1);
    }
}

// An empty channel list is an invalid argument, while a value outside its range is out_of_range.
// The first start number must lie within 1..9999, and gapMin must not exceed gapMax.
TEST(Generator, RefusesOptionsItCannotPlay) {
    auto with = [](auto change) {
        GeneratorOptions o;
        change(o);
        return o;
    };
    EXPECT_THROW(Generator(with([](GeneratorOptions& o) { o.channels.clear(); })),
                 std::invalid_argument);
    for (const GeneratorOptions& o :
         {with([](GeneratorOptions& o) {
              o.channels = {1, 10};
          }),
          with([](GeneratorOptions& o) { o.firstNumber = 0; }),
          with([](GeneratorOptions& o) { o.firstNumber = 10000; }),
          with([](GeneratorOptions& o) { o.startTime = kTicksPerDay; }),
          with([](GeneratorOptions& o) {
              o.gapMin = 3;
              o.gapMax = 2;
          }),
          with([](GeneratorOptions& o) { o.damagePerMillion = 1000001; }),
          with([](GeneratorOptions& o) { o.info = '\n'; })}) {
        EXPECT_THROW(Generator{o}, std::out_of_range);
    }
}

// Every damaged telegram breaks a rule of the receiver, leaves nothing behind
// for it, and lets the good telegrams on either side through.
class DamageKinds : public ::testing::TestWithParam<DamageKind> {};

// Each of 300 varied impulses is damaged with a seeded Random, so every run damages them the same
// way. The damaged text must break a receiver rule yet still end in '\r'. It is sent twice between
// good telegrams, and only the good backups and the display must come out, each with its exact
// text.
TEST_P(DamageKinds, BreakTheRulesAndSpareTheNeighbours) {
    Random random(5);
    const std::string before = BackupTelegram(Imp(' ', 1, 0, ' ', T(8, 0, 0, 1)));
    const std::string after = BackupTelegram(Imp(' ', 3, 1, ' ', T(8, 0, 2, 0)));
    const std::string display =
        DisplayTelegram(Board('B', 3, ' ', T(8, 0, 2, 0), -1), DisplayLayout::Address);
    for (int n = 0; n < 300; ++n) {
        const Impulse impulse =
            Imp('I', 1 + n, n % 10, 'M', T(n % 24, n % 60, (7 * n) % 60, 13 * n));
        const std::string damaged = Damage(BackupTelegram(impulse), GetParam(), random);
        ASSERT_TRUE(Malformed(damaged)) << damaged;
        ASSERT_EQ(damaged.back(), '\r') << damaged;

        SerialAssembler receiver;
        std::string stream = before;
        stream += damaged;
        stream += after;
        stream += damaged;
        stream += display;
        receiver.Feed(stream);
        ASSERT_EQ(receiver.backups.size(), 2u) << damaged;
        EXPECT_EQ(receiver.backups[0].text, before);
        EXPECT_EQ(receiver.backups[1].text, after);
        ASSERT_EQ(receiver.displays.size(), 1u) << damaged;
        EXPECT_EQ(receiver.displays[0].text, display);
    }
}

// Names the instantiated tests by indexing with the enum value, so the order of kNames must match
// the values of DamageKind.
std::string KindName(const ::testing::TestParamInfo<DamageKind>& info) {
    static const char* const kNames[] = {"HighByte", "Short", "Long", "CrLfPair"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamageKinds,
                         ::testing::Values(DamageKind::HighByte, DamageKind::Short,
                                           DamageKind::Long, DamageKind::CrLfPair),
                         KindName);

// The same seed is played clean and then damaged. The impulses must match, so damage changes only
// the bytes, and good backups and display telegrams keep their clean bytes exactly.
TEST(Damage, GoodTelegramsArriveWholeAndTheImpulsesStayTheSame) {
    GeneratorOptions o;
    o.count = 3000;
    o.display = true;
    o.randomChannels = true;
    o.channels = {0, 1, 2, 3};
    o.gapMin = 0;
    o.gapMax = 20000;
    o.seed = 77;
    const std::vector<Telegram> clean = Play(o);
    o.damagePerMillion = 250000; // 25 %
    const std::vector<Telegram> played = Play(o);
    ASSERT_EQ(played.size(), clean.size());

    SerialAssembler receiver;
    receiver.Feed(Bytes(played));
    std::vector<std::string> goodTexts;
    std::set<DamageKind> kinds;
    for (std::size_t i = 0; i < played.size(); ++i) {
        const Telegram& t = played[i];
        EXPECT_EQ(t.impulse, clean[i].impulse);
        switch (t.kind) {
        case TelegramKind::Backup:
            EXPECT_TRUE(WellFormedBackup(t.bytes));
            EXPECT_EQ(t.bytes, clean[i].bytes);
            goodTexts.push_back(t.bytes);
            break;
        case TelegramKind::Damaged:
            EXPECT_TRUE(Malformed(t.bytes)) << t.bytes;
            kinds.insert(t.damage);
            break;
        case TelegramKind::Display:
            EXPECT_EQ(t.bytes, clean[i].bytes);
            break;
        }
    }
    // About a quarter damaged, of every kind; exactly the good ones received.
    EXPECT_GT(goodTexts.size(), 2000u);
    EXPECT_LT(goodTexts.size(), 2500u);
    EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kDamageKinds));
    ASSERT_EQ(receiver.backups.size(), goodTexts.size());
    for (std::size_t i = 0; i < goodTexts.size(); ++i) {
        ASSERT_EQ(receiver.backups[i].text, goodTexts[i]) << i;
    }
    EXPECT_EQ(receiver.displays.size(), o.count);

    // At a million per million every backup is damaged. The 200 telegrams are 100 backup and
    // display pairs, so only 100 displays arrive.
    o.damagePerMillion = 1000000;
    SerialAssembler allDamaged;
    allDamaged.Feed(Bytes(Play(o, 200)));
    EXPECT_TRUE(allDamaged.backups.empty());
    EXPECT_EQ(allDamaged.displays.size(), 100u);
}

} // namespace
} // namespace tessaly::sim
