// Result telegrams: a bib entered in the bib column of the channel table sends
// the times of that row, one telegram per channel, to the results program.
// The decision of what to send lives here, apart from the window and the
// network, so that every case can be tried without either.
#pragma once

#include "core/channel_table.h"
#include "tools/regional.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// One step of the answer to a bib, in the order the window carries it out.
struct ResultTelegramStep {
    enum class Kind {
        Send,            // send `text`, a whole telegram
        WrongTimeFormat, // `text` is an entry that looks like a time but has no
                         // sendable length; the window says so in a box
    };
    Kind kind = Kind::Send;
    std::string text;

    bool operator==(const ResultTelegramStep&) const = default;
};

// The entry of a column of the bib's row; asked only for columns from 1 to the
// grid's last column.
using RowEntry = std::function<std::string(int column)>;
using ResultTelegramSink = std::function<void(const ResultTelegramStep&)>;

// Goes through the channels 0 to 9 for the bib in `bibEntry` and hands each
// step to `sink` as soon as it is decided, before the next channel's entry is
// read: a box the window shows for one channel may let new times into the row,
// and a later channel then sends what the row holds by then.
//
// The bib is read as the grid reads a number (ParseCellNumber, with the
// separators in force); only a bib above 0 and below 9999 sends, cut to a
// whole number. A channel whose column lies outside 1 to `maxCol` is skipped,
// and so is an entry that is empty or lacks the time or the decimal separator
// of `regional`. An entry that reads as a time of day in the regional form
// (hours of one or two digits, minutes, seconds, four decimals) is sent as
// " NNNN Ck  hh:mm:ss.ffff 00", the hours padded to two digits; any other
// entry is a wrong time format.
void ForEachResultTelegramStep(std::string_view bibEntry, const RowEntry& entryAt,
                               const std::array<int, kChannels>& channelColumns,
                               const Regional& regional, int maxCol,
                               const ResultTelegramSink& sink);

// The same steps, gathered in their order.
std::vector<ResultTelegramStep>
ResultTelegramSteps(std::string_view bibEntry, const RowEntry& entryAt,
                    const std::array<int, kChannels>& channelColumns, const Regional& regional,
                    int maxCol);

} // namespace tessaly
