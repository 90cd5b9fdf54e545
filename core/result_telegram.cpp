#include "core/result_telegram.h"

#include "core/workbook.h"
#include "tools/nvstring.h"

#include <cstddef>

namespace tessaly {

namespace {

constexpr double kBibLimit = 9999;

// Reads `count` digits at `pos`; advances past them.
bool Digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    if (pos + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool Separator(std::string_view text, std::size_t& pos, std::string_view separator) {
    if (separator.empty() || text.substr(pos, separator.size()) != separator)
        return false;
    pos += separator.size();
    return true;
}

// The telegram's form of a time of day, "hh:mm:ss.ffff" (13 characters), read
// from an entry in the regional form of the cells: hours of one or two
// digits, then minutes, seconds and four decimals. Empty for anything else.
// The separators are matched where they stand, never replaced in the text,
// so that a "." that is the time separator and a "," that is the decimal
// separator cannot be mistaken for each other.
std::string TelegramTime(std::string_view entry, const Regional& regional) {
    std::size_t pos = 0;
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int fraction = 0;
    const bool twoDigitHours = Digits(entry, pos, 2, hours);
    if (!twoDigitHours) {
        pos = 0;
        if (!Digits(entry, pos, 1, hours))
            return {};
    }
    if (!Separator(entry, pos, regional.timeSeparator) || !Digits(entry, pos, 2, minutes) ||
        !Separator(entry, pos, regional.timeSeparator) || !Digits(entry, pos, 2, seconds) ||
        !Separator(entry, pos, regional.decimalSeparator) || !Digits(entry, pos, 4, fraction) ||
        pos != entry.size() || minutes > 59 || seconds > 59)
        return {};
    std::string text;
    const auto two = [&text](int v) {
        text.push_back(static_cast<char>('0' + v / 10));
        text.push_back(static_cast<char>('0' + v % 10));
    };
    two(hours);
    text.push_back(':');
    two(minutes);
    text.push_back(':');
    two(seconds);
    text.push_back('.');
    two(fraction / 100);
    two(fraction % 100);
    return text;
}

} // namespace

void ForEachResultTelegramStep(std::string_view bibEntry, const RowEntry& entryAt,
                               const std::array<int, kChannels>& channelColumns,
                               const Regional& regional, int maxCol,
                               const ResultTelegramSink& sink) {
    double bib = 0;
    if (!ParseCellNumber(bibEntry, bib))
        bib = 0;
    if (!(bib > 0 && bib < kBibLimit))
        return;
    const std::string prefix = " " + NVString::IntToText(static_cast<int>(bib), 4, true) + " C";
    for (int k = 0; k < kChannels; ++k) {
        const int column = channelColumns[static_cast<std::size_t>(k)];
        // A channel without a column of the grid has no time to send.
        if (column < 1 || column > maxCol)
            continue;
        std::string e = entryAt(column);
        if (e.empty() || e.find(regional.timeSeparator) == std::string::npos ||
            e.find(regional.decimalSeparator) == std::string::npos)
            continue;
        if (const std::string time = TelegramTime(e, regional); !time.empty()) {
            std::string telegram = prefix;
            telegram.append(std::to_string(k)).append("  ").append(time).append(" 00");
            sink({ResultTelegramStep::Kind::Send, std::move(telegram)});
        } else {
            sink({ResultTelegramStep::Kind::WrongTimeFormat, std::move(e)});
        }
    }
}

std::vector<ResultTelegramStep>
ResultTelegramSteps(std::string_view bibEntry, const RowEntry& entryAt,
                    const std::array<int, kChannels>& channelColumns, const Regional& regional,
                    int maxCol) {
    std::vector<ResultTelegramStep> steps;
    ForEachResultTelegramStep(bibEntry, entryAt, channelColumns, regional, maxCol,
                              [&steps](const ResultTelegramStep& step) { steps.push_back(step); });
    return steps;
}

} // namespace tessaly
