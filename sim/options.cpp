/*
 * Turns the argument list into Options for the simulator, checking each value as it is read.
 * ParseCommandLine walks the arguments once. It splits "--name=value", or takes the next argument
 * as the value for names listed in kWithValue, then hands the text to small parsers that return
 * nothing on bad input. Decimal quantities such as seconds and percentages are read as integers in
 * ten-thousandths, so no floating point enters the options. Checks that involve several options
 * run after the loop, because options may come in any order. The first error stops parsing and
 * lands in ParseResult::error.
 */
#include "sim/options.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace tessaly::sim {
namespace {

// from_chars must consume the whole text, so "12x" fails on ptr != end. A leading '+' or blank is
// refused by from_chars itself, a '-' is accepted only for signed T, and a value too large for T
// gives an error code.
template <typename T> std::optional<T> ParseInteger(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// "12", "12.5", "0.0001": a non-negative decimal with at most four decimals,
// in units of 1/10000. Returns nothing for anything else or above `limit`.
std::optional<std::int64_t> ParseTenThousandths(std::string_view text, std::int64_t limit) {
    // Example: "12.5" splits into whole "12" and fraction "5", giving 12*10000 + 5*1000 = 125000;
    // "0.0001" gives 1. "12." is refused because a point with an empty fraction fails, and ".5" is
    // refused because whole is empty. Capping whole at nine digits keeps units*10000 far inside
    // int64.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > 9 || fraction.size() > 4 ||
        (point != std::string_view::npos && fraction.empty())) {
        return std::nullopt;
    }
    const auto units = ParseInteger<std::int64_t>(whole);
    // A signed parse lets "-1" through from_chars, so negatives are refused here.
    if (!units || *units < 0) {
        return std::nullopt;
    }
    std::int64_t value = *units * 10000;
    std::int64_t weight = 1000;
    // Fraction digits weigh 1000, 100, 10 and 1 in turn, so missing trailing digits count as zero:
    // "0.25" gives 2500.
    for (const char c : fraction) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value += (c - '0') * weight;
        weight /= 10;
    }
    if (value > limit) {
        return std::nullopt;
    }
    return value;
}

// HH:MM:SS with an optional fraction of one to four digits.
std::optional<int> ParseTimeOfDay(std::string_view text) {
    // Colons must sit at offsets 2 and 5, so hours and minutes are exactly two characters each.
    // Everything from offset 6 on (seconds plus fraction) goes to ParseTenThousandths, capped at
    // 599999, which is 59.9999 seconds.
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') {
        return std::nullopt;
    }
    const auto hours = ParseInteger<int>(text.substr(0, 2));
    const auto minutes = ParseInteger<int>(text.substr(3, 2));
    const auto seconds = ParseTenThousandths(text.substr(6), 60LL * 10000 - 1);
    // The checks on offsets 6 to 8 demand two-digit seconds followed by nothing or a point, so
    // "09:00:5.5" is refused even though "5.5" parses. "-1" parses as an int for hours or minutes,
    // which is why the < 0 checks are needed.
    if (!hours || !minutes || !seconds || text[6] < '0' || text[6] > '9' || text[7] < '0' ||
        text[7] > '9' || (text.size() > 8 && text[8] != '.') || *hours > 23 || *minutes > 59 ||
        *hours < 0 || *minutes < 0) {
        return std::nullopt;
    }
    // The seconds are added as ten-thousandths, so one tick here is 1/10000 s. Example:
    // "00:00:01.25" gives 0 + 0 + 12500.
    return *hours * kTicksPerHour + *minutes * kTicksPerMinute + static_cast<int>(*seconds);
}

// Each item must be a single digit: "0,1,9" gives {0,1,9}. An empty string, an empty item ("1,,2"
// or a trailing comma) or "10" is refused. Duplicates are kept, which repeats that channel in the
// rotation.
std::optional<std::vector<int>> ParseChannels(std::string_view text) {
    std::vector<int> channels;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (item.size() != 1 || item[0] < '0' || item[0] > '9') {
            return std::nullopt;
        }
        channels.push_back(item[0] - '0');
        if (comma == std::string_view::npos) {
            return channels;
        }
        text.remove_prefix(comma + 1);
    }
}

// Accepts exactly one byte from the blank to 'z', the same range the telegram code accepts for
// Info and Mode. A byte of 0x80 or above fails whether char is signed (below ' ') or unsigned
// (above 'z').
bool ParseCharacter(std::string_view text, char& out) {
    if (text.size() != 1 || text[0] < ' ' || text[0] > 'z') {
        return false;
    }
    out = text[0];
    return true;
}

// Options that take a value.
constexpr std::string_view kWithValue[] = {
    "--device", "--linger", "--baud", "--count",  "--first-number", "--channels",
    "--start",  "--gap",    "--seed", "--damage", "--info",         "--mode",
};

// A name not in the list is either a flag or unknown. A flag given with "=value" is refused by the
// caller.
bool TakesValue(std::string_view name) {
    for (const std::string_view known : kWithValue) {
        if (known == name) {
            return true;
        }
    }
    return false;
}

} // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    Options& o = result.options;
    GeneratorOptions& g = o.generator;
    // Counting output options, rather than comparing o.output, also refuses "--pty --pty". The
    // three flags below record conflicts that can only be judged once every argument has been
    // seen.
    int outputs = 0;
    bool baudGiven = false;
    bool unpaced = false;
    bool ptyOnlyGiven = false;

    // Returns the whole result with the message set. main checks error before it reads any option.
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::string_view value;
        bool hasValue = false;
        // Only arguments starting with "--" are split at the first '='. "--gap=1-2" gives name
        // "--gap" and value "1-2", while "-h=x" stays whole and ends up as an unknown option.
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (TakesValue(name)) {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    return fail(std::string(name) + " needs a value");
                }
                // The next argument is taken as the value even when it starts with "--", so
                // "--device --pty" names a device called "--pty".
                value = args[++i];
            }
        } else if (hasValue) {
            return fail(std::string(name) + " takes no value");
        }
        // Built for every argument before dispatch. For flags the value part is empty.
        const std::string bad =
            "invalid value for " + std::string(name) + ": '" + std::string(value) + "'";

        // Returns at once, so arguments after --help are never examined and no cross-option check
        // runs.
        if (name == "--help" || name == "-h") {
            o.help = true;
            return result;
        } else if (name == "--pty") {
            o.output = Output::Pty;
            ++outputs;
        } else if (name == "--device") {
            if (value.empty()) {
                return fail(bad);
            }
            o.output = Output::Device;
            o.device = value;
            ++outputs;
        } else if (name == "--stdout") {
            o.output = Output::Stdout;
            ++outputs;
        } else if (name == "--no-wait") {
            o.waitForReader = false;
            ptyOnlyGiven = true;
        } else if (name == "--linger") {
            // The cap is one hour in ticks. Dividing by 10 turns ten-thousandths into milliseconds
            // and drops the last decimal: "0.0015" gives 1 ms.
            const auto ticks = ParseTenThousandths(value, 3600LL * 10000);
            if (!ticks) {
                return fail(bad);
            }
            o.linger = std::chrono::milliseconds(*ticks / 10);
            ptyOnlyGiven = true;
        } else if (name == "--baud") {
            const auto baud = ParseInteger<std::uint32_t>(value);
            // A number beyond uint32_t already fails inside from_chars; only then is the 50 to
            // 10000000 range applied.
            if (!baud || *baud < 50 || *baud > 10000000) {
                return fail(bad + " (50 to 10000000)");
            }
            o.baud = *baud;
            baudGiven = true;
        } else if (name == "--unpaced") {
            unpaced = true;
        } else if (name == "--count") {
            // 0 is accepted and means no end: Generator::Done never turns true.
            const auto count = ParseInteger<std::uint64_t>(value);
            if (!count) {
                return fail(bad);
            }
            g.count = *count;
        } else if (name == "--first-number") {
            const auto number = ParseInteger<int>(value);
            if (!number || *number < 1 || *number > kLastStartNumber) {
                return fail(bad + " (1 to 9999)");
            }
            g.firstNumber = *number;
        } else if (name == "--channels") {
            auto channels = ParseChannels(value);
            if (!channels) {
                return fail(bad + " (digits separated by commas)");
            }
            // Replaces the default list rather than adding to it.
            g.channels = std::move(*channels);
        } else if (name == "--random-channels") {
            g.randomChannels = true;
        } else if (name == "--start") {
            const auto time = ParseTimeOfDay(value);
            if (!time) {
                return fail(bad + " (HH:MM:SS or HH:MM:SS.ffff)");
            }
            g.startTime = *time;
        } else if (name == "--gap") {
            // Example: "0.5-3" gives low 5000 and high 30000; "2" alone gives low = high = 20000,
            // a fixed gap. A second dash fails because the text after the first dash is not a
            // number. Capping below a day keeps both int casts in range.
            const std::size_t dash = value.find('-');
            const auto low = ParseTenThousandths(value.substr(0, dash), kTicksPerDay - 1);
            const auto high = dash == value.npos
                                  ? low
                                  : ParseTenThousandths(value.substr(dash + 1), kTicksPerDay - 1);
            if (!low || !high || *high < *low) {
                return fail(bad + " (SECONDS or MIN-MAX)");
            }
            g.gapMin = static_cast<int>(*low);
            g.gapMax = static_cast<int>(*high);
        } else if (name == "--seed") {
            const auto seed = ParseInteger<std::uint64_t>(value);
            if (!seed) {
                return fail(bad);
            }
            g.seed = *seed;
        } else if (name == "--damage") {
            // Percent with up to four decimals is exactly parts per million.
            const auto share = ParseTenThousandths(value, 100LL * 10000);
            if (!share) {
                return fail(bad + " (0 to 100)");
            }
            // Example: "0.5" gives 5000 parts per million, compared later with a draw below
            // 1000000.
            g.damagePerMillion = static_cast<std::uint32_t>(*share);
        } else if (name == "--display") {
            g.display = true;
        } else if (name == "--info") {
            if (!ParseCharacter(value, g.info)) {
                return fail(bad + " (one character from the blank to 'z')");
            }
        } else if (name == "--mode") {
            if (!ParseCharacter(value, g.mode)) {
                return fail(bad + " (one character from the blank to 'z')");
            }
        } else {
            return fail("unknown option '" + std::string(args[i]) + "'");
        }
    }

    // The last output option given is the one stored in o.output, but giving more than one is
    // refused here anyway.
    if (outputs > 1) {
        return fail("choose one of --pty, --device and --stdout");
    }
    if (baudGiven && unpaced) {
        return fail("--baud and --unpaced exclude each other");
    }
    // Leaving the default 9600 in place would pace the run; 0 tells Run to create no Pacer.
    if (unpaced) {
        o.baud = 0;
    }
    // The default output is Pty, so these options are accepted without --pty as long as no other
    // output was chosen.
    if (ptyOnlyGiven && o.output != Output::Pty) {
        return fail("--no-wait and --linger apply to --pty only");
    }
    return result;
}

std::string HelpText() {
    return R"(Usage: kivo-sim [OPTION]...
Plays the backup memory of a Kivo timing device over a serial line, as the
device does while it runs its backup program: one telegram per stored impulse,
26 characters and a carriage return:
  Info, start number 0001-9999, 2 blanks, channel 0-9, Mode, blank,
  hh:mm:ss.ffff, blank, "00", CR

Where the telegrams go (one of):
  --pty              create a pseudo-terminal and write to it (the default).
                     The first line on standard output is the path of the
                     device to open. Writing begins once a reader has opened
                     it; the run ends when that reader closes it again.
  --device PATH      write to an existing serial device or to a file (created
                     if missing, else overwritten). A terminal device is set to
                     raw mode and, when --baud is a standard rate, to that rate.
  --stdout           write to standard output; the run ends when the reading
                     side of a pipe closes.

Pseudo-terminal only:
  --no-wait          write at once, before a reader has opened the device; the
                     system keeps what is written (some kilobytes), then
                     writing waits for the reader.
  --linger SECONDS   after the last telegram keep the device open until the
                     reader has taken every byte, the reader closes it, or at
                     most SECONDS (default 2). Closing the device discards
                     bytes the reader has not taken yet.

Pacing (how fast the bytes go out; the times inside the telegrams do not
depend on it):
  --baud N           as a line of N baud would carry them, 10 bits a byte
                     (default 9600, that is 960 bytes a second)
  --unpaced          as fast as the reader takes them

Impulses:
  --count N          number of impulses, 0 for no end (default 100)
  --first-number N   start number of the first impulse, 1 to 9999 (default 1);
                     after 9999 the numbers go on at 0001
  --channels LIST    channel digits separated by commas, taken in turn
                     (default 0,1)
  --random-channels  pick every impulse's channel at random from the list
  --start TIME       time of day of the first impulse, HH:MM:SS[.ffff]
                     (default 09:00:00)
  --gap SECONDS      time between impulses; MIN-MAX draws every gap at random
                     from that range (default 0.5-3); up to four decimals.
                     Times go on past midnight at 00:00:00; a time falling on
                     midnight itself is written as 00:00:00.0001.
  --seed N           seed of every random choice (default 1): the same options
                     and seed give the same bytes
  --info C           the Info character (default blank)
  --mode C           the Mode character (default blank)
                     (C is one character from the blank to 'z')

For testing the receiver:
  --damage PERCENT   damage this share of the backup telegrams (0 to 100, up to
                     four decimals): a byte above 'z' (some of 128 or more),
                     a length below 26 or above 29 characters, or a CR LF
                     pair that splits the telegram. No damaged telegram reads
                     as a telegram of either kind, and every one ends with a
                     CR, so the good telegrams around it arrive whole. The
                     impulses are the same with or without damage.
  --display          follow every backup telegram with a display-board
                     telegram of the same impulse, in four forms by turns:
                     board address (A for channel 0 to J for channel 9) and
                     no place, no address and no place, address and a place,
                     no address and a place. Start number: last three digits;
                     time: thousandths; place: two digits.

  -h, --help         show this help and exit

At the end, on SIGINT or SIGTERM, or when the reader goes away, kivo-sim prints
  kivo-sim: sent N telegrams (G good, D damaged)
on standard error (with --display followed by "and X display telegrams") and
exits with status 0. Only telegrams written whole are counted: one that a
signal cuts short is dropped. Status 1: the output failed; 2: bad command line.
)";
}

} // namespace tessaly::sim
