#include "core/backup_line.h"

#include <cstdint>

namespace tessaly {

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Value of the digit code at 1-based position p; any other character simply
// enters the sums with its code minus that of "0".
std::int64_t D(const std::array<char, kMaxBackupLine + 1>& b, int p) {
    return static_cast<std::int64_t>(
               static_cast<unsigned char>(b[static_cast<std::size_t>(p - 1)])) -
           '0';
}

// Positions 2 to 5 as a signed decimal number, -1 when they hold none. The
// field ends early at a code 0, where a short line stops.
int StartNumberField(const std::array<char, kMaxBackupLine + 1>& b) {
    std::string_view field(b.data() + 1, 4);
    if (const auto nul = field.find('\0'); nul != std::string_view::npos)
        field = field.substr(0, nul);
    int value = 0;
    return ReadSignedDecimal(field, value) ? value : -1;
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

ParsedLine ParseBackupLine(std::string_view line) {
    ParsedLine parsed;
    if (line.find("KIVO:") != std::string_view::npos) {
        parsed.verdict = LineVerdict::DeviceText;
        return parsed;
    }
    if (line.size() > kMaxBackupLine)
        return parsed; // no backup line is that long
    auto& b = parsed.buffer;
    line.copy(b.data(), line.size());

    BackupRecord& r = parsed.record;
    r.Info = b[0];
    r.Mode = b[8];
    r.StartNumber = StartNumberField(b);
    r.Channel = static_cast<int>(D(b, 8));
    // Summed in 64 bits: letters where digits belong must not wrap around
    // into a time that looks valid.
    const std::int64_t t22 = b[21] == ' ' ? 0 : D(b, 22) * 10;
    const std::int64_t t23 = b[22] == ' ' ? 0 : D(b, 23);
    const std::int64_t time = D(b, 11) * 360000000 + D(b, 12) * 36000000 + D(b, 14) * 6000000 +
                              D(b, 15) * 600000 + D(b, 17) * 100000 + D(b, 18) * 10000 +
                              D(b, 20) * 1000 + D(b, 21) * 100 + t22 + t23;

    const bool channelIsDigit = b[7] >= '0' && b[7] <= '9';
    if (r.StartNumber < 0 || r.StartNumber > 9999 || !channelIsDigit || time <= 0 ||
        time >= kTicksPerDay)
        return parsed;
    r.Time = static_cast<int>(time);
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
