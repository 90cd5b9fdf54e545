// How a number that a workbook stores with a number format becomes the text of
// a cell. Every cell of the workbook model is text, so a number read from a
// workbook file turns into the text the program that wrote it shows, with one
// exception on purpose: a time of day opens as this program's own time text,
// so that the F-keys and result telegrams read it back like a time it took
// itself. Nothing here knows a file format; the .xls reader (and any other
// workbook reader) feeds it the format codes and numbers it finds.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// What a number format makes of a number.
enum class NumberShape {
    Plain,    // a number: General, 0.00, #,##0, text (@) and everything else
    Date,     // a day, no time of day: yyyy-mm-dd, d-mmm-yy, mmm
    Time,     // a time of day, no day: hh:mm:ss.000, h:mm AM/PM, mm:ss
    DateTime, // a day and a time of day: yyyy-mm-dd hh:mm
    Duration, // elapsed time whose hours go on past 24: [h]:mm:ss, [mm]:ss
};

// The shape of a format code as workbooks spell it ("hh:mm:ss.000",
// "[$-409]m/d/yy h:mm AM/PM", "#,##0.00;[Red]-#,##0.00"). Only the first
// section (the one for positive numbers) counts; quoted texts, escaped
// characters, colours, conditions and locale tags carry no date or time.
// "m" is a minute beside hours or seconds and a month otherwise.
NumberShape ShapeOfFormatCode(std::string_view code);

// The shape of a built-in number format, the formats that workbooks name by
// number only: 14-17 dates, 18-21 times, 22 date and time, 45 and 47 times,
// 46 [h]:mm:ss, and the East Asian locale formats 27-36 and 50-58 (their two
// plain time ones, 32 and 33, as times; those that are a time in one locale
// and a date in another as dates). Every other number is Plain.
NumberShape ShapeOfBuiltInFormat(int index);

// Which day serial number 0 stands for.
enum class DateSystem {
    From1900, // 1 = 1900-01-01; 60 = 1900-02-29, a day that never was but
              // that Excel counts, so 61 = 1900-03-01
    From1904, // 0 = 1904-01-01, as Excel for the Macintosh counted
};

// The text of `value` stored in a cell of that shape:
//
// - Plain: a whole number of up to 15 digits as its digits ("10000000000",
//   "-42"); any other number as the shortest decimal text that reads back as
//   the same number ("12.5", "0.1", "1e+21", "1.5e-07"), so that a number of
//   16 digits or more, or a very small one, may take the exponent form.
//   Infinities and NaN, which no workbook program stores, read "#NUM!".
// - Time: the time of day of the fraction of the day (whole days are dropped,
//   as the time formats of the spreadsheet programs do) as TimeCellText(t, 4)
//   of channel_table.h, t rounded to the nearest 1/10000 s, with the regional
//   separators in force: "10:00:01.1234", "1.5000" for 00:00:01.5, "0.0000"
//   for midnight. A fraction that rounds to the next midnight stays within
//   its day as 23:59:59.9999.
// - Duration: the same text while under one day; from one day on, the hours
//   go on past 24 in the same hour form: "27:00:00.0000", "1000:00:00.0000".
// - Date: "YYYY-MM-DD" of the day, the value rounded to the nearest 1/10000 s
//   first, so that arithmetic that falls a hair short of midnight counts as
//   the next day.
// - DateTime: "YYYY-MM-DD hh:mm:ss", rounded to the nearest second (and into
//   the next day when it rounds to midnight).
//
// Dates from 1900-01-01 (1904-01-01 in the 1904 system) to 9999-12-31 show as
// dates. A number below that first day, from 9999-12-31 + 1 on, or negative,
// which the spreadsheet programs show as "#####" under a date or time format,
// shows as a Plain number instead, so that nothing of it is lost.
std::string NumberCellText(double value, NumberShape shape, DateSystem system);

// "TRUE" or "FALSE", as the spreadsheet programs show a logical value.
std::string BooleanCellText(bool value);

} // namespace tessaly
