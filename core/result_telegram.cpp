#include "core/result_telegram.h"

#include "core/workbook.h"
#include "tools/nvstring.h"

#include <cstddef>

namespace tessaly {

namespace {

constexpr double kBibLimit = 9999;
// " 0012 C0  12:34:56.7890 00" carries a time of exactly this many characters.
constexpr std::size_t kTimeLength = 13;

// Characters, not bytes: a regional separator may take more than one byte.
std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from == to || from.empty())
        return;
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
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
        if (CharacterCount(e) == kTimeLength) {
            ReplaceAll(e, regional.decimalSeparator, ".");
            ReplaceAll(e, regional.timeSeparator, ":");
            std::string telegram = prefix;
            telegram.append(std::to_string(k)).append("  ").append(e).append(" 00");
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
