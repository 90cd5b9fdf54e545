/*
 * Turns a number stored in a workbook cell into the cell's text, according to the shape its number
 * format gives it. ShapeOfFormatCode scans a format code one character at a time, and
 * ShapeOfBuiltInFormat maps built-in format numbers; both yield a NumberShape. NumberCellText then
 * picks the text: plain digits, a time through the channel table's TimeCellText, a long elapsed
 * time, a date, or a date with a time. Dates go through a day serial that DateText turns into a
 * civil date of the 1900 or 1904 system. Times use the regional separators that are in force at
 * each call.
 */
#include "core/cell_format.h"

#include "core/channel_table.h"
#include "core/kivo/backup_record.h"
#include "tools/regional.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace tessaly {

namespace {

// The last day every date system reaches: 9999-12-31.
constexpr std::int64_t kLastSerial1900 = 2958465;
constexpr std::int64_t kLastSerial1904 = 2957003;

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reports whether word, given in lower case, stands at position at in text, comparing letters
// without case. Callers pass a position inside the text.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (Lower(text[at + k]) != word[k])
            return false;
    return true;
}

// A bracketed part that counts elapsed time: [h], [hh], [mm], [ss], ...
bool IsElapsed(std::string_view inside) {
    // The whole bracket must repeat one unit letter: "[hh]" and "[mm]" count, while "[Red]",
    // "[$-409]" and "[hm]" do not.
    if (inside.empty())
        return false;
    const char unit = Lower(inside[0]);
    if (unit != 'h' && unit != 'm' && unit != 's')
        return false;
    for (const char c : inside)
        if (Lower(c) != unit)
            return false;
    return true;
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
struct Civil {
    std::int64_t year;
    int month;
    int day;
};

// Works on years that start in March, so that the leap day ends the year, and on eras of 400 years
// of 146097 days each. The era comes from floor division, so days before 1970 work too. Months 1
// and 2 belong to the next calendar year.
Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Pads with zeros to at least width digits: 7 with width 2 gives "07", and 2024 with width 2 stays
// "2024".
void AppendDigits(std::string& out, std::int64_t v, int width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    const auto length = static_cast<int>(end - digits);
    if (length < width)
        out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

// "YYYY-MM-DD" of a whole day serial inside the system's range.
std::string DateText(std::int64_t serial, DateSystem system) {
    Civil c{};
    if (system == DateSystem::From1904) {
        c = CivilFromDays(serial - 24107); // 1904-01-01
    } else if (serial == 60) {
        c = {1900, 2, 29};
    } else {
        // Before the day that never was, serial 1 is 1899-12-31 + 1.
        c = CivilFromDays(serial - (serial < 60 ? 25568 : 25569));
    }
    std::string text;
    AppendDigits(text, c.year, 4);
    text += '-';
    AppendDigits(text, c.month, 2);
    text += '-';
    AppendDigits(text, c.day, 2);
    return text;
}

std::string PlainText(double value) {
    if (!std::isfinite(value))
        return "#NUM!";
    if (value == 0)
        return "0"; // also for -0
    char buffer[64];
    // A whole number under 1e15 converts exactly to int64, so 42.0 reads "42". Any other finite
    // value takes the shortest double text that to_chars gives.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        const auto end =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value)).ptr;
        return {buffer, end};
    }
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return {buffer, end};
}

// A time from one day on: hours past 24 in the hour form of TimeCellText.
std::string LongTimeText(std::int64_t ticks) {
    const Regional& regional = CurrentRegional();
    std::string text;
    // Hours are neither padded nor wrapped: 972000000 ticks (27 h) reads "27:00:00.0000". The
    // fraction always has four digits.
    AppendDigits(text, ticks / kTicksPerHour, 1);
    text += regional.timeSeparator;
    AppendDigits(text, ticks / kTicksPerMinute % 60, 2);
    text += regional.timeSeparator;
    AppendDigits(text, ticks / kTicksPerSecond % 60, 2);
    text += regional.decimalSeparator;
    AppendDigits(text, ticks % kTicksPerSecond, 4);
    return text;
}

} // namespace

NumberShape ShapeOfFormatCode(std::string_view code) {
    bool date = false;
    bool time = false;
    bool elapsed = false;
    bool month = false; // an "m" that is no minute unless hours or seconds stand beside it
    // Each character is seen once, in lower case; a skipped part leaves i on its last character,
    // so the loop's ++i moves past it. Examples: "mm:ss" sets month and time, so the m is a minute
    // and the shape is Time; "mmm" has no time and becomes Date; "[h]:mm:ss" is elapsed, so
    // Duration; "0.00E+00" skips the E with its sign and stays Plain.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = Lower(code[i]);
        if (c == ';')
            break;
        switch (c) {
        case '"': {
            const std::size_t close = code.find('"', i + 1);
            i = close == std::string_view::npos ? code.size() : close;
            break;
        }
        case '\\':
        case '_':
        case '*':
            ++i; // the next character is shown as it is, or makes room
            break;
        case '[': {
            const std::size_t close = code.find(']', i + 1);
            const std::size_t end = close == std::string_view::npos ? code.size() : close;
            if (IsElapsed(code.substr(i + 1, end - i - 1)))
                elapsed = time = true;
            i = end;
            break;
        }
        case 'g':
            // "General" is skipped as a whole word so that its e is not taken for the year of the
            // era; any other g is the era.
            if (StartsWithNoCase(code, i, "general"))
                i += 6;
            else
                date = true; // the era
            break;
        case 'e':
            // An exponent (0.00E+00) or the year of the era.
            if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-'))
                ++i;
            else
                date = true;
            break;
        case 'a':
            if (StartsWithNoCase(code, i, "am/pm") || StartsWithNoCase(code, i, "a/p"))
                time = true;
            break;
        case 'y':
        case 'd':
        case 'b': // the year of the Buddhist era
            date = true;
            break;
        case 'h':
        case 's':
            time = true;
            break;
        case 'm':
            month = true;
            break;
        default:
            break;
        }
    }
    // An m counts as minutes when an h or s appears anywhere in the section; without them the
    // format is a date.
    if (month && !time)
        date = true;
    if (date)
        return time ? NumberShape::DateTime : NumberShape::Date;
    if (elapsed)
        return NumberShape::Duration;
    return time ? NumberShape::Time : NumberShape::Plain;
}

NumberShape ShapeOfBuiltInFormat(int index) {
    if ((index >= 14 && index <= 17) || (index >= 27 && index <= 31) || index == 34 ||
        index == 35 || index == 36 || (index >= 50 && index <= 58))
        return NumberShape::Date;
    if ((index >= 18 && index <= 21) || index == 32 || index == 33 || index == 45 || index == 47)
        return NumberShape::Time;
    if (index == 22)
        return NumberShape::DateTime;
    if (index == 46)
        return NumberShape::Duration;
    return NumberShape::Plain;
}

std::string NumberCellText(double value, NumberShape shape, DateSystem system) {
    // In the 1900 system serial 0 is no date, so the first day is 1; the 1904 system starts at 0.
    const std::int64_t first = system == DateSystem::From1904 ? 0 : 1;
    const std::int64_t last = system == DateSystem::From1904 ? kLastSerial1904 : kLastSerial1900;
    // Times go to the end of the last day too; anything negative or past it
    // has no date or time to show.
    if (shape == NumberShape::Plain || !std::isfinite(value) || value < 0 ||
        value >= static_cast<double>(last + 1))
        return PlainText(value);
    // The whole days and the fraction apart: the fraction of a date keeps all
    // its digits that way, and subtracting the floor loses none.
    std::int64_t day = static_cast<std::int64_t>(std::floor(value));
    const double fraction = value - static_cast<double>(day);

    switch (shape) {
    case NumberShape::Time: {
        // The fraction is rounded to ticks and capped one tick short of a day. A fraction of
        // 0.9999999999 gives 863999999.9, which rounds to 864000000 and shows as 23:59:59.9999.
        // Whole days and the first-day limit are ignored here, so 0.5 still reads "12:00:00.0000".
        const std::int64_t ticks =
            std::min<std::int64_t>(std::llround(fraction * kTicksPerDay), kTicksPerDay - 1);
        return TimeCellText(static_cast<int>(ticks), 4);
    }
    case NumberShape::Duration: {
        // Whole days are counted in: 1.125 days is 972000000 ticks (27 h) and goes to
        // LongTimeText. Under one day, the short forms of TimeCellText such as "1.5000" apply.
        const std::int64_t ticks = day * kTicksPerDay + std::llround(fraction * kTicksPerDay);
        if (ticks < kTicksPerDay)
            return TimeCellText(static_cast<int>(ticks), 4);
        return LongTimeText(ticks);
    }
    case NumberShape::Date: {
        // On the last day the value never moves forward, so the date cannot pass 9999-12-31.
        if (std::llround(fraction * kTicksPerDay) == kTicksPerDay && day < last)
            ++day;
        if (day < first)
            return PlainText(value);
        return DateText(day, system);
    }
    case NumberShape::DateTime: {
        // The fraction is rounded to whole seconds: 0.75 gives 64800, shown as "18:00:00". A
        // fraction that rounds to 86400 becomes 00:00:00 of the next day, or 23:59:59 on the last
        // day.
        std::int64_t seconds = std::llround(fraction * 86400);
        if (seconds == 86400) {
            if (day < last) {
                ++day;
                seconds = 0;
            } else {
                seconds = 86399;
            }
        }
        if (day < first)
            return PlainText(value);
        std::string text = DateText(day, system);
        text += ' ';
        AppendDigits(text, seconds / 3600, 2);
        text += ':';
        AppendDigits(text, seconds / 60 % 60, 2);
        text += ':';
        AppendDigits(text, seconds % 60, 2);
        return text;
    }
    case NumberShape::Plain:
        break;
    }
    return PlainText(value);
}

std::string BooleanCellText(bool value) {
    return value ? "TRUE" : "FALSE";
}

} // namespace tessaly
