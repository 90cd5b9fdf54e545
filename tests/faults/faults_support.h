// What the fault tests share: numbered records as the device sends them over
// the serial line and over USB, the texts the program shows for them, and the
// records a workbook in memory or on disk holds.
//
// Record i has start number i on channel 0 at 10:00:00 plus i times 0.2 s, so
// that every record takes a row of its own in both sheets: row i of the
// detection list (number in column 2, time in column 5) and row i of the
// channel table (time in column 1).
#pragma once

#include "core/workbook.h"
#include "core/xls/xls_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace tessaly::test {

inline int RecordTime(int i) {
    return 360000000 + i * 2000; // 1/10000 s
}

inline std::string RecordTimeText(int i) {
    const int t = RecordTime(i);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%04d", t / 36000000, t / 600000 % 60,
                  t / 10000 % 60, t % 10000);
    return text;
}

// The record as the device writes it, without its line end.
inline std::string RecordText(int i) {
    char text[64];
    std::snprintf(text, sizeof text, " %04d  0M %s 00", i, RecordTimeText(i).c_str());
    return text;
}

// One backup telegram on the serial line: 27 bytes ending in CR.
inline std::string SerialTelegram(int i) {
    return RecordText(i) + "\r";
}

// Records first to last as serial telegrams, one after the other.
inline std::string SerialTelegrams(int first, int last) {
    std::string bytes;
    for (int i = first; i <= last; ++i)
        bytes += SerialTelegram(i);
    return bytes;
}

// One line as the device sends it over USB.
inline std::string UsbLine(int i) {
    return RecordText(i) + "\r\n";
}

// A record as the program shows it: start number and time.
struct Shown {
    std::string number;
    std::string time;
    bool operator==(const Shown&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.number << " at " << s.time;
}

inline std::vector<Shown> Expected(const std::vector<int>& records) {
    std::vector<Shown> shown;
    for (int i : records)
        shown.push_back({std::to_string(i), RecordTimeText(i)});
    return shown;
}

inline std::vector<Shown> ExpectedRange(int first, int last) {
    std::vector<int> records;
    for (int i = first; i <= last; ++i)
        records.push_back(i);
    return Expected(records);
}

// Every row of a detection list, in order.
inline std::vector<Shown> DetectionList(const Worksheet& sheet) {
    std::vector<Shown> shown;
    for (int r = 1; r <= sheet.usedRows(); ++r)
        shown.push_back({std::string(sheet.text(r, 2)), std::string(sheet.text(r, 5))});
    return shown;
}

// Column 1 of the channel table (channel 0), row by row.
inline std::vector<std::string> ChannelZeroTimes(const Worksheet& sheet) {
    std::vector<std::string> times;
    for (int r = 1; r <= sheet.usedRows(); ++r)
        times.emplace_back(sheet.text(r, 1));
    return times;
}

inline std::vector<std::string> ExpectedTimes(int first, int last) {
    std::vector<std::string> times;
    for (int i = first; i <= last; ++i)
        times.push_back(RecordTimeText(i));
    return times;
}

// The detection list of a workbook file, read by the program's own reader;
// throws XlsError when the file is no whole workbook.
inline std::vector<Shown> SavedDetectionList(const std::string& path) {
    std::vector<Worksheet> sheets;
    ReadXls(path, sheets);
    if (sheets.size() < 2)
        throw XlsError("fewer than two sheets in " + path);
    return DetectionList(sheets[1]);
}

inline std::vector<std::string> SavedChannelZeroTimes(const std::string& path) {
    std::vector<Worksheet> sheets;
    ReadXls(path, sheets);
    if (sheets.empty())
        throw XlsError("no sheet in " + path);
    return ChannelZeroTimes(sheets[0]);
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace tessaly::test
