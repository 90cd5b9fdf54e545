/*
 * Formats times given in ticks as cell text and writes each incoming record to two sheets. The
 * detection list gets one row per record; the channel table gets the record's time in the column
 * mapped to its channel. ChannelCorrespondingTime joins channels into groups, and each group keeps
 * a reference time in GroupRowTime. A record that comes more than its group's CorrespondingTime
 * after that reference moves the shared TableRow down. ResetRows restarts both row counters at row
 * 1, while ResumeBelowExistingRows continues after data already on the sheets.
 */
#include "core/channel_table.h"

#include "core/kivo/backup_record.h"
#include "tools/codepage.h"
#include "tools/regional.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tessaly {

namespace {

void AppendTwoDigits(std::string& out, std::int64_t v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void AppendNumber(std::string& out, std::int64_t v) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

// One character of a record as cell text; device bytes are Windows-1252.
std::string CharText(char c) {
    std::string text;
    // A code 0 gives an empty cell text.
    if (c != '\0')
        AppendCp1252(text, static_cast<unsigned char>(c));
    return text;
}

std::string NumberText(int v) {
    std::string text;
    AppendNumber(text, v);
    return text;
}

constexpr const char* kDetectionTitles[] = {"Info", "Number", "Channel", "Type", "Time"};

} // namespace

std::string TimeCellText(int Time, int Decimals) {
    const Regional& regional = CurrentRegional();
    std::string text;
    text.reserve(16);
    std::int64_t t = Time;
    if (t < 0) {
        text.push_back('-');
        t = -t;
    }
    // Decimals is clamped to 0..4 and cuts the fraction digits without rounding. For example,
    // 12345 ticks reads "1.2345", and with 2 decimals it reads "1.23". A value of 654321 ticks
    // reads "1:05.4321", and hours appear only from one hour on. A negative time is shown as its
    // size after a minus; the size is taken in 64 bits so that negating the lowest int cannot
    // overflow.
    const int n = Decimals < 0 ? 0 : (Decimals > 4 ? 4 : Decimals);
    if (t == 0) {
        text.push_back('0');
        if (n >= 1) {
            text.push_back('.'); // a zero time always shows a full stop
            text.append(static_cast<std::size_t>(n), '0');
        }
        return text;
    }
    const std::int64_t h = t / kTicksPerHour;
    const std::int64_t m = (t / kTicksPerMinute) % 60;
    const std::int64_t s = (t / kTicksPerSecond) % 60;
    if (t < std::int64_t{10} * kTicksPerSecond) {
        text.push_back(static_cast<char>('0' + s));
    } else if (t < kTicksPerMinute) {
        AppendTwoDigits(text, s);
    } else if (t < kTicksPerHour) {
        AppendNumber(text, m);
        text.append(regional.timeSeparator);
        AppendTwoDigits(text, s);
    } else {
        AppendNumber(text, h);
        text.append(regional.timeSeparator);
        AppendTwoDigits(text, m);
        text.append(regional.timeSeparator);
        AppendTwoDigits(text, s);
    }
    if (n >= 1) {
        text.append(regional.decimalSeparator);
        const auto fraction = static_cast<int>(t % kTicksPerSecond);
        const char digits[4] = {
            static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
            static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
        text.append(digits, static_cast<std::size_t>(n));
    }
    return text;
}

std::string RecordTraceLine(char Info, int StartNumber, int Channel, char Mode, int Time,
                            const char* KivoString) {
    std::string line;
    line.reserve(120);
    line += "Info:";
    line += CharText(Info);
    line += " StartNumber:";
    AppendNumber(line, StartNumber);
    line += " Channel:";
    AppendNumber(line, Channel);
    line += " Mode:";
    line += CharText(Mode);
    line += " Time:";
    AppendNumber(line, Time);
    line += " KivoString:";
    if (KivoString != nullptr)
        line += Cp1252ToUtf8(KivoString);
    return line;
}

ChannelTable::ChannelTable(Workbook& book) : book_(book) {
    // The starting layout puts channel n in column n+1, makes each channel its own group, sets a
    // gap limit of 1000 ticks (0.1 s) and leaves no reference time (0).
    for (int n = 0; n < kChannels; ++n) {
        ChannelColumn[n] = n + 1;
        ChannelCorrespondingTime[n] = n;
        CorrespondingTime[n] = 1000;
        GroupRowTime[n] = 0;
    }
}

int ChannelTable::GroupOf(int channel) const {
    const int g = ChannelCorrespondingTime[static_cast<std::size_t>(channel)];
    // A group number outside the table falls back to the channel itself.
    return g >= 0 && g < kChannels ? g : channel;
}

void ChannelTable::BackupReceived(const void* /*Sender*/, char Info, int StartNumber, int Channel,
                                  char Mode, int Time, const char* KivoString) {
    if (Trace)
        Trace(RecordTraceLine(Info, StartNumber, Channel, Mode, Time, KivoString));

    // Every record gets its row in the detection list, whatever its channel.
    const int row = DataRow;
    book_.setTextAt(kDetectionListSheet, row, 1, CharText(Info));
    book_.setTextAt(kDetectionListSheet, row, 2, NumberText(StartNumber));
    book_.setTextAt(kDetectionListSheet, row, 3, NumberText(Channel));
    book_.setTextAt(kDetectionListSheet, row, 4, CharText(Mode));
    const std::string text = TimeCellText(Time, 4);
    book_.setTextAt(kDetectionListSheet, row, 5, text);
    DataRow = row + 1;

    // A channel the table has no column for goes nowhere on the channel table.
    if (Channel < 0 || Channel >= kChannels)
        return;
    const int col = ChannelColumn[static_cast<std::size_t>(Channel)];
    if (col < 1 || col > book_.maxCol())
        return;

    const int g = GroupOf(Channel);
    auto& reference = GroupRowTime[static_cast<std::size_t>(g)];
    // The first record of a group sets the reference to its own time, so its gap is 0. Example:
    // with TableRow 3, a reference of 100000 and a limit of 1000, a record at 105000 goes to row
    // 4, while one at 100500 stays on row 3.
    if (reference == 0)
        reference = Time;
    const std::int64_t gap = static_cast<std::int64_t>(Time) - reference;
    int tableRow = TableRow;
    if (gap > CorrespondingTime[static_cast<std::size_t>(g)])
        ++tableRow;
    // A time never goes over another: the row moves down past every taken
    // cell of the record's column (an earlier time, or what the operator
    // typed or pasted there).
    while (tableRow <= book_.maxRow() && !book_.textAt(kChannelTableSheet, tableRow, col).empty())
        ++tableRow;
    if (tableRow > book_.maxRow())
        return; // the column is full to the grid's last row; the detection list keeps it
    if (tableRow >= 2) {
        reference = Time;
    } else {
        // Still on the first row: every group measures from the first record.
        for (auto& other : GroupRowTime)
            if (other == 0)
                other = Time;
    }
    book_.setTextAt(kChannelTableSheet, tableRow, col, text);
    // TableRow is shared, so the next record of any channel starts from this row.
    TableRow = tableRow;
}

void ChannelTable::SetColumnTitles() {
    // A channel moved away from a column beyond Z leaves that column's own letters.
    for (const auto& [col, title] : book_.sheetAt(kChannelTableSheet).columnTitles())
        if (col > 26)
            book_.setColumnTitleAt(kChannelTableSheet, col, {});
    for (int col = 1; col <= 26; ++col)
        book_.setColumnTitleAt(kChannelTableSheet, col,
                               std::string(1, static_cast<char>('A' + col - 1)));
    // When two channels share a column, the later channel's "C" title replaces the earlier one.
    for (int n = 0; n < kChannels; ++n) {
        const int col = ChannelColumn[static_cast<std::size_t>(n)];
        if (col > 0 && col <= book_.maxCol())
            book_.setColumnTitleAt(kChannelTableSheet, col, "C" + std::to_string(n));
    }
    for (int col = 1; col <= 5; ++col)
        book_.setColumnTitleAt(kDetectionListSheet, col, kDetectionTitles[col - 1]);
}

void ChannelTable::SetupSheets(std::string_view channelTableName,
                               std::string_view detectionListName) {
    // Sheet 1 becomes the channel table and sheet 2 the detection list, and every sheet after them
    // is deleted.
    book_.insertSheets(2, 1);
    book_.setSheetName(1, channelTableName);
    book_.setSheetName(2, detectionListName);
    book_.setSheet(1);
    if (book_.sheetCount() > 2)
        book_.deleteSheets(3, book_.sheetCount() - 2);
    for (int col = 1; col <= 26; ++col)
        book_.setColumnWidth(col, kTimeColumnWidth);
}

void ChannelTable::ResetRows() {
    TableRow = 1;
    DataRow = 1;
    GroupRowTime.fill(0);
}

void ChannelTable::FinishSheetSetup() {
    book_.setSheet(kDetectionListSheet);
    book_.setColumnWidth(5, kTimeColumnWidth);
    book_.setSheet(kChannelTableSheet);
    // Setup ends with the channel table selected and the modified flag cleared.
    book_.setModified(false);
}

void ChannelTable::ResumeBelowExistingRows() {
    DataRow = book_.sheetAt(kDetectionListSheet).usedRows() + 1;
    TableRow = ChannelTableResumeRow();
}

int ChannelTable::ChannelTableResumeRow() const {
    const Worksheet& table = book_.sheetAt(kChannelTableSheet);
    // The scan covers only columns up to the right-most mapped channel column, no fewer than 1 and
    // no more than maxCol.
    int lastCol = 1;
    for (int column : ChannelColumn)
        lastCol = std::max(lastCol, column);
    lastCol = std::min(lastCol, book_.maxCol());
    // Rows are skipped while a cell of theirs, or of the row below, holds data.
    int row = 1;
    int col = 1;
    // Example: with data in rows 1 to 3 of column 2 only, the row moves to 2, then 3, then 4. Rows
    // 4 and 5 are empty in every scanned column, so 4 is returned. An empty row with data just
    // below it is passed over together with that row.
    while (col <= lastCol) {
        if (!table.text(row, col).empty()) {
            row += 1;
            col = 1;
        } else if (!table.text(row + 1, col).empty()) {
            row += 2;
            col = 1;
        } else {
            ++col;
        }
    }
    return row;
}

} // namespace tessaly
