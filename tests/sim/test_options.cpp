/*
 * Checks the simulator's command-line parsing and its byte pacer. ParseCommandLine is given
 * argument lists and must either fill Options, with defaults where nothing is given, or return a
 * non-empty error. Each good case carries a predicate on the parsed options and a label for
 * failure output. HelpText must name every option. Pacer is driven by time points passed in by
 * hand rather than a running clock, so its allowance after Start and Sent can be checked at exact
 * instants.
 */
#include "sim/options.h"
#include "sim/pacer.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaly::sim {
namespace {

TEST(CommandLine, DefaultsPlayAHundredImpulsesToAPseudoTerminalAt9600Baud) {
    const ParseResult r = ParseCommandLine({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.output, Output::Pty);
    EXPECT_TRUE(r.options.waitForReader);
    EXPECT_EQ(r.options.baud, 9600u);
    EXPECT_EQ(r.options.generator.count, 100u);
    EXPECT_EQ(r.options.generator.channels, (std::vector<int>{0, 1}));
    EXPECT_EQ(r.options.generator.damagePerMillion, 0u);
    EXPECT_FALSE(r.options.generator.display);
}

struct GoodCase {
    std::vector<std::string> args;
    // The predicate the parsed options must satisfy; what labels the case in failure output.
    std::function<bool(const Options&)> holds;
    const char* what;
};

class GoodCommandLine : public ::testing::TestWithParam<GoodCase> {};

// ASSERT stops the case on an error, so the predicate runs only on accepted options.
TEST_P(GoodCommandLine, SetsTheOptions) {
    const ParseResult r = ParseCommandLine(GetParam().args);
    ASSERT_EQ(r.error, "") << GetParam().what;
    EXPECT_TRUE(GetParam().holds(r.options)) << GetParam().what;
}

// Times and gaps are in ticks: a gap of 1.5 gives 15000, so a second is 10000 ticks and .1 s is
// 1000. A single gap value sets both ends of the range, and 0-0.0001 gives 0 and 1. Damage is a
// percentage turned into parts per million, 2.5 giving 25000. A linger of 0.25 is 250 ms. Repeated
// channels are kept as given, the seed takes the full 64-bit range, and help is set even alongside
// other options.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodCommandLine,
    ::testing::Values(
        GoodCase{{"--stdout", "--unpaced"},
                 [](const Options& o) { return o.output == Output::Stdout && o.baud == 0; },
                 "stdout unpaced"},
        GoodCase{{"--device=/dev/ttyS0", "--baud", "115200"},
                 [](const Options& o) {
                     return o.output == Output::Device && o.device == "/dev/ttyS0" &&
                            o.baud == 115200;
                 },
                 "device and baud"},
        GoodCase{{"--pty", "--no-wait", "--linger", "0.25"},
                 [](const Options& o) {
                     return !o.waitForReader && o.linger == std::chrono::milliseconds(250);
                 },
                 "pty options"},
        GoodCase{{"--start", "07:08:09.1", "--gap", "1.5"},
                 [](const Options& o) {
                     return o.generator.startTime == 7 * kTicksPerHour + 8 * kTicksPerMinute +
                                                         9 * kTicksPerSecond + 1000 &&
                            o.generator.gapMin == 15000 && o.generator.gapMax == 15000;
                 },
                 "start and fixed gap"},
        GoodCase{{"--start=23:59:59.9999", "--gap=0-0.0001"},
                 [](const Options& o) {
                     return o.generator.startTime == kTicksPerDay - 1 && o.generator.gapMin == 0 &&
                            o.generator.gapMax == 1;
                 },
                 "last tick and smallest gaps"},
        GoodCase{{"--channels", "3,0,3", "--random-channels", "--seed", "18446744073709551615"},
                 [](const Options& o) {
                     return o.generator.channels == std::vector<int>{3, 0, 3} &&
                            o.generator.randomChannels &&
                            o.generator.seed == 18446744073709551615ULL;
                 },
                 "channels and seed"},
        GoodCase{{"--damage", "2.5", "--display", "--count", "0", "--first-number", "9999"},
                 [](const Options& o) {
                     return o.generator.damagePerMillion == 25000 && o.generator.display &&
                            o.generator.count == 0 && o.generator.firstNumber == 9999;
                 },
                 "damage, display, endless"},
        GoodCase{
            {"--info", " ", "--mode=z"},
            [](const Options& o) { return o.generator.info == ' ' && o.generator.mode == 'z'; },
            "info and mode"},
        GoodCase{{"--count", "5", "--help"}, [](const Options& o) { return o.help; }, "help"}));

class BadCommandLine : public ::testing::TestWithParam<std::vector<std::string>> {};

// Only that some message is given is checked, not its wording.
TEST_P(BadCommandLine, IsRefusedWithAMessage) {
    const ParseResult r = ParseCommandLine(GetParam());
    EXPECT_NE(r.error, "") << ::testing::PrintToString(GetParam());
}

// Refused: an unknown option, a missing or non-numeric count, two outputs at once, a baud rate
// with --unpaced or of 49, pty-only options with --stdout, an empty or doubled channel entry or
// channel 10, times past the day's end, with a one-digit hour or with five decimals, a backward or
// negative gap, a trailing dot, a gap of 86400, damage over 100, start numbers 0 and 10000, a
// two-character Info, a mode of '{', a value on --display and an empty --device.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommandLine,
    ::testing::Values(
        std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--count"},
        std::vector<std::string>{"--count", "-1"}, std::vector<std::string>{"--count", "12x"},
        std::vector<std::string>{"--stdout", "--pty"},
        std::vector<std::string>{"--stdout", "--device", "x"},
        std::vector<std::string>{"--baud", "9600", "--unpaced"},
        std::vector<std::string>{"--baud", "49"}, std::vector<std::string>{"--stdout", "--no-wait"},
        std::vector<std::string>{"--stdout", "--linger", "1"},
        std::vector<std::string>{"--channels", "1,,2"},
        std::vector<std::string>{"--channels", "10"}, std::vector<std::string>{"--channels", ""},
        std::vector<std::string>{"--start", "24:00:00"},
        std::vector<std::string>{"--start", "12:60:00"},
        std::vector<std::string>{"--start", "12:00:60"},
        std::vector<std::string>{"--start", "12:00:00.12345"},
        std::vector<std::string>{"--start", "1:00:00"}, std::vector<std::string>{"--gap", "2-1"},
        std::vector<std::string>{"--gap", "-1"}, std::vector<std::string>{"--gap", "1."},
        std::vector<std::string>{"--gap", "86400"}, std::vector<std::string>{"--damage", "100.1"},
        std::vector<std::string>{"--first-number", "0"},
        std::vector<std::string>{"--first-number", "10000"},
        std::vector<std::string>{"--info", "ab"}, std::vector<std::string>{"--mode", "{"},
        std::vector<std::string>{"--display=yes"}, std::vector<std::string>{"--device="}));

// Only presence of each option in the help text is checked, not its description.
TEST(CommandLine, HelpNamesEveryOption) {
    const std::string help = HelpText();
    for (const char* name :
         {"--pty", "--device", "--stdout", "--no-wait", "--linger", "--baud", "--unpaced",
          "--count", "--first-number", "--channels", "--random-channels", "--start", "--gap",
          "--seed", "--info", "--mode", "--damage", "--display", "--help"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

// The pacing schedule on a clock we move by hand: 10 bits a byte.
TEST(Pacer, LetsBytesGoAtTheLineRateWithoutDrift) {
    using namespace std::chrono;
    const Pacer::Clock::time_point t0{};
    // 115200 bits a second at 10 bits a byte is 11520 bytes a second. The second argument is large
    // enough here never to cap the backlog.
    Pacer pacer(115200, 100000); // 11520 bytes a second
    pacer.Start(t0);
    // Byte 0 is due at the start itself.
    EXPECT_EQ(pacer.Allowance(t0), 1u);
    pacer.Sent(1);
    EXPECT_EQ(pacer.Allowance(t0), 0u);
    // 1/11520 s is about 86805.56 ns, which the expected value cuts to whole nanoseconds.
    EXPECT_EQ(pacer.NextDue(), t0 + nanoseconds(86805)); // 1 / 11520 s

    // Woken late: what is due goes out at once, and the schedule stays put.
    EXPECT_EQ(pacer.Allowance(t0 + milliseconds(500)), 5760u);
    // At 500 ms, bytes 1 to 5760 are due, since byte k falls at k/11520 s.
    pacer.Sent(5760);
    EXPECT_EQ(pacer.Allowance(t0 + milliseconds(500)), 0u);
    // NextDue now points at byte 5761, which is still on the original schedule.
    EXPECT_EQ(pacer.Allowance(pacer.NextDue()), 1u);
    // This brings the count to 1 + 5760 + 5759 = 11520, so the next byte falls exactly at 1 s.
    pacer.Sent(5760 - 1);
    EXPECT_EQ(pacer.Allowance(t0 + seconds(1)), 1u); // byte 11520, due at exactly 1 s
    pacer.Sent(1);
    // Byte 11521 is due about 86.8 µs after 1 s, so at 80 µs it is not yet due.
    EXPECT_EQ(pacer.Allowance(t0 + seconds(1) + microseconds(80)), 0u);
}

TEST(Pacer, ForgetsTheBacklogOfAStalledWriterBeyondOneBurst) {
    using namespace std::chrono;
    const Pacer::Clock::time_point t0{};
    // 960 bytes a second, with at most 20 bytes of backlog allowed at once.
    Pacer pacer(9600, 20); // 960 bytes a second
    pacer.Start(t0);
    pacer.Sent(1);
    // Ten seconds of stall would leave about 9600 bytes due, but only 20 are allowed.
    EXPECT_EQ(pacer.Allowance(t0 + seconds(10)), 20u);
    pacer.Sent(20);
    // After the burst the line rate holds again.
    EXPECT_EQ(pacer.Allowance(t0 + seconds(10)), 0u);
    // The schedule resumes from the burst: the next bytes fall about 1.04 and 2.08 ms after 10 s,
    // so two are due at 3 ms.
    EXPECT_EQ(pacer.Allowance(t0 + seconds(10) + milliseconds(3)), 2u);
    // A rate of 9 baud is refused with std::out_of_range.
    EXPECT_THROW(Pacer(9), std::out_of_range);
}

} // namespace
} // namespace tessaly::sim
