#include "core/backup_line.h"

#include <cstdint>

namespace tessaly {

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// A line as the decoder reads it: the characters, then code 0 up to the
// longest backup line.
using LineBuffer = std::array<char, kMaxBackupLine>;

// Value of the character at 1-based position p as a digit: its code minus that
// of "0", whatever the character.
std::int64_t D(const LineBuffer& b, int p) {
    return static_cast<std::int64_t>(
               static_cast<unsigned char>(b[static_cast<std::size_t>(p - 1)])) -
           '0';
}

// Positions 2 to 5 as a signed decimal number, if they hold one. A code 0
// there is neither a digit nor a blank, so the field holds no number: a
// record needs position 8, so the line cannot have stopped before them.
std::optional<int> StartNumberField(const LineBuffer& b) {
    const std::string_view field(b.data() + 1, 4);
    int value = 0;
    if (!ReadSignedDecimal(field, value))
        return std::nullopt;
    return value;
}

} // namespace

bool ReadSignedDecimal(std::string_view field, int& value) {
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    if (i == field.size() || field.size() - i > 9)
        return false;
    int number = 0;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9')
            return false;
        number = number * 10 + (field[i] - '0');
    }
    value = negative ? -number : number;
    return true;
}

std::optional<BackupFields> DecodeBackupFields(std::string_view line) {
    if (line.size() > kMaxBackupLine)
        return std::nullopt;
    LineBuffer b{};
    line.copy(b.data(), line.size());
    if (b[7] < '0' || b[7] > '9')
        return std::nullopt;

    BackupFields f;
    f.Info = b[0];
    f.Mode = b[8];
    f.Channel = b[7] - '0';
    f.StartNumber = StartNumberField(b);
    f.StartNumberByCodes =
        static_cast<int>(1000 * D(b, 2) + 100 * D(b, 3) + 10 * D(b, 4) + D(b, 5));
    const std::int64_t t22 = b[21] == ' ' ? 0 : D(b, 22) * 10;
    const std::int64_t t23 = b[22] == ' ' ? 0 : D(b, 23);
    f.TimeSum = D(b, 11) * 360000000 + D(b, 12) * 36000000 + D(b, 14) * 6000000 +
                D(b, 15) * 600000 + D(b, 17) * 100000 + D(b, 18) * 10000 + D(b, 20) * 1000 +
                D(b, 21) * 100 + t22 + t23;
    return f;
}

ParsedLine ParseBackupLine(std::string_view line) {
    ParsedLine parsed;
    if (line.find("KIVO:") != std::string_view::npos) {
        parsed.verdict = LineVerdict::DeviceText;
        return parsed;
    }
    const std::optional<BackupFields> fields = DecodeBackupFields(line);
    if (!fields)
        return parsed;
    line.copy(parsed.buffer.data(), line.size());

    const std::optional<int>& start = fields->StartNumber;
    const bool startInRange = start && *start >= 0 && *start <= 9999;
    const bool timeInDay = fields->TimeSum > 0 && fields->TimeSum < kTicksPerDay;
    if (!startInRange || !timeInDay)
        return parsed;
    BackupRecord& r = parsed.record;
    r.Info = fields->Info;
    r.StartNumber = *start;
    r.Channel = fields->Channel;
    r.Mode = fields->Mode;
    r.Time = static_cast<int>(fields->TimeSum);
    parsed.verdict = LineVerdict::Record;
    return parsed;
}

std::vector<std::string> SplitUsbBlock(std::string_view data) {
    std::string joined;
    joined.reserve(data.size());
    for (char c : data)
        if (!IsLineEnd(c))
            joined.push_back(c);
    if (joined.size() <= kMaxBackupLine)
        return {joined};

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = start;
        while (end < data.size() && !IsLineEnd(data[end]))
            ++end;
        if (end > start)
            lines.emplace_back(data.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace tessaly
