/*
 * Checks a backup line in a fixed order and stops at the first failure, so each rejection carries
 * exactly one reason. The order is device text, length, printable characters, start number,
 * channel, time separators, each time part, then a non-zero time. The helpers read by 1-based
 * position to match the field table, and every failing path returns the partly filled ParsedLine
 * through Reject.
 */
#include "core/kivo/record_parser.h"

#include <optional>

namespace tessaly {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The character at 1-based position p.
char At(std::string_view line, std::size_t p) {
    // Callers must check the length first; ParseBackupLine guarantees at least 23 characters
    // before it reads any position, and position 23 is the highest it reads.
    return line[p - 1];
}

// Two digits at positions p and p + 1 as a number no greater than `top`.
std::optional<int> TwoDigits(std::string_view line, std::size_t p, int top) {
    const char tens = At(line, p);
    const char ones = At(line, p + 1);
    if (!IsDigit(tens) || !IsDigit(ones))
        return std::nullopt;
    const int value = 10 * (tens - '0') + (ones - '0');
    if (value > top)
        return std::nullopt;
    return value;
}

// A decimal place at position p: a digit, or (where `blankAllowed`) a blank
// counting 0.
std::optional<int> Decimal(std::string_view line, std::size_t p, bool blankAllowed) {
    const char c = At(line, p);
    if (IsDigit(c))
        return c - '0';
    if (blankAllowed && c == ' ')
        return 0;
    return std::nullopt;
}

ParsedLine Reject(ParsedLine parsed, std::string reason) {
    parsed.verdict = LineVerdict::Rejected;
    parsed.reason = std::move(reason);
    return parsed;
}

} // namespace

bool ReadSignedDecimal(std::string_view field, int& value) {
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    // An empty field, or one of only blanks and a sign, is no number; the nine-digit cap keeps
    // number within the range of int.
    if (i == field.size() || field.size() - i > 9)
        return false;
    int number = 0;
    for (; i < field.size(); ++i) {
        if (!IsDigit(field[i]))
            return false;
        number = number * 10 + (field[i] - '0');
    }
    value = negative ? -number : number;
    return true;
}

ParsedLine ParseBackupLine(std::string_view line) {
    ParsedLine parsed;
    // Device text is recognised before any length check, so a line of any length holding "KIVO:"
    // is never rejected.
    if (line.find("KIVO:") != std::string_view::npos) {
        parsed.verdict = LineVerdict::DeviceText;
        return parsed;
    }
    if (line.size() > kMaxBackupLine)
        return Reject(parsed, "longer than " + std::to_string(kMaxBackupLine) + " characters");
    // The copy happens only once the line is known to fit. The buffer is zero-filled, so the byte
    // after the text is always code 0 for the record sink.
    line.copy(parsed.buffer.data(), line.size());
    if (line.size() < kMinBackupLine)
        return Reject(parsed, "shorter than " + std::to_string(kMinBackupLine) + " characters");
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c > 0x7E)
            return Reject(parsed, "no printable text at position " + std::to_string(i + 1));
    }

    int start = 0;
    // Positions 2 to 5. For example, "  -0" reads as 0; a negative number passes here and then
    // fails the range check below.
    if (!ReadSignedDecimal(line.substr(1, 4), start))
        return Reject(parsed, "no start number at positions 2 to 5");
    if (start < 0 || start > 9999)
        return Reject(parsed, "start number " + std::to_string(start) + " not from 0 to 9999");
    if (!IsDigit(At(line, 8)))
        return Reject(parsed, "no channel digit at position 8");

    // The time of day is written hh:mm:ss.ffff; a line whose separators are
    // anything else is garbled, whatever digits stand around them.
    if (At(line, 13) != ':' || At(line, 16) != ':' || At(line, 19) != '.')
        return Reject(parsed, "no time of day hh:mm:ss.ffff at positions 11 to 23");
    const std::optional<int> hours = TwoDigits(line, 11, 23);
    if (!hours)
        return Reject(parsed, "no hours from 00 to 23 at positions 11 and 12");
    const std::optional<int> minutes = TwoDigits(line, 14, 59);
    if (!minutes)
        return Reject(parsed, "no minutes from 00 to 59 at positions 14 and 15");
    const std::optional<int> seconds = TwoDigits(line, 17, 59);
    if (!seconds)
        return Reject(parsed, "no seconds from 00 to 59 at positions 17 and 18");
    const std::optional<int> d20 = Decimal(line, 20, false);
    const std::optional<int> d21 = Decimal(line, 21, false);
    const std::optional<int> d22 = Decimal(line, 22, true);
    const std::optional<int> d23 = Decimal(line, 23, true);
    if (!d20 || !d21 || !d22 || !d23)
        return Reject(parsed, "no fraction of a second at positions 20 to 23");
    // Example: 12:34:56.78 followed by two blanks gives 432000000 + 20400000 + 560000 + 7000 + 800
    // = 452967800 ticks. 23:59:59.9999 gives 863999999, one below kTicksPerDay.
    const int time = *hours * kTicksPerHour + *minutes * kTicksPerMinute +
                     *seconds * kTicksPerSecond + *d20 * 1000 + *d21 * 100 + *d22 * 10 + *d23;
    // Only exact midnight yields zero, so a record's Time is always from 1 to kTicksPerDay - 1.
    if (time == 0)
        return Reject(parsed, "time of day 00:00:00.0000");

    BackupRecord& r = parsed.record;
    r.Info = At(line, 1);
    r.StartNumber = start;
    // Position 8 was already checked to be a digit, so Channel is from 0 to 9.
    r.Channel = At(line, 8) - '0';
    r.Mode = At(line, 9);
    r.Time = time;
    parsed.verdict = LineVerdict::Record;
    return parsed;
}

} // namespace tessaly
