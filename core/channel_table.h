// The record sink: every backup record becomes one row of the detection list
// (sheet 2) and one time in the channel table (sheet 1), where channels joined
// by a common corresponding time share a row while their impulses follow each
// other within that time's window.
#pragma once

#include "core/kivo/backup_record.h"
#include "core/workbook.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

inline constexpr int kChannels = 10;
inline constexpr int kChannelTableSheet = 1;
inline constexpr int kDetectionListSheet = 2;
// Width of the time columns, in the grid's column-width units.
inline constexpr int kTimeColumnWidth = 3450;

// Text of a time of day (1/10000 s) in a cell: 1.2345, 12.3456, 10:12.3456,
// 12:34:56.7890, with the regional separators and `Decimals` (0 to 4) digits
// after the decimal separator, cut off, not rounded.
std::string TimeCellText(int Time, int Decimals);

class ChannelTable {
public:
    explicit ChannelTable(Workbook& book);

    // Placement state; the defaults are those of a first start.
    std::array<int, kChannels> ChannelColumn{}; // column of each channel, from 1
    std::array<int, kChannels>
        ChannelCorrespondingTime{};                 // group (corresponding time) of each channel
    std::array<int, kChannels> CorrespondingTime{}; // window of each group, 1/10000 s
    std::array<int, kChannels> GroupRowTime{};      // reference time of each group; 0: none yet
    int TableRow = 1; // row of the channel table that received the latest time
    int DataRow = 1;  // next free row of the detection list

    // Receives the trace line of every record before the record is placed.
    std::function<void(std::string_view)> Trace;

    // The record sink, bound to both the USB road and the serial reader; it
    // takes the parameters every record callback takes (core/kivo/backup_record.h).
    // Sender is not used. Errors of the workbook propagate to the caller; what
    // was written before stays.
    RecordSignature<const void*> BackupReceived;

    // Column headings of both sheets: A to Z, then C0 to C9 over the channels'
    // columns on the channel table; the five field names on the detection list.
    void SetColumnTitles();

    // Sheet set-up at start-up: a fresh sheet inserted at position 2, both
    // sheets named, sheet 1 selected, sheets from position 3 on deleted, time
    // columns 1 to 26 of sheet 1 widened.
    void SetupSheets(std::string_view channelTableName, std::string_view detectionListName);
    // Rows start again at 1 and every group forgets its reference time.
    void ResetRows();
    // End of the set-up: widens the detection list's time column, selects sheet 1
    // and clears the modified flag.
    void FinishSheetSetup();

    // After a workbook was read, or for a table that stays in place (a
    // language change): DataRow follows the detection list's last used row,
    // so that every record gets a row of its own and no row below a gap is
    // written over; TableRow becomes the first channel-table row r such that
    // rows r and r + 1 are empty in every column up to the last channel
    // column. GroupRowTime stays as it is.
    void ResumeBelowExistingRows();

    Workbook& book() { return book_; }

private:
    // Group of a channel; an index outside 0 to 9 counts as the channel's own.
    int GroupOf(int channel) const;
    // The first channel-table row r such that rows r and r + 1 are empty in
    // every column up to the last channel column.
    int ChannelTableResumeRow() const;

    Workbook& book_;
};

// The trace line the sink leaves in the log for every record.
std::string RecordTraceLine(char Info, int StartNumber, int Channel, char Mode, int Time,
                            const char* KivoString);

} // namespace tessaly
