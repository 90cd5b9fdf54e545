// The one parser of backup lines: a line either becomes a record or is
// rejected with its reason. Both roads use it, so the same line gives the
// same record, or the same refusal, whichever way it came.
//
// The fields stand at fixed positions, counted from 1:
//
//   1         Info, any printable character, passed on as it is
//   2 to 5    start number: a decimal number from 0 to 9999, leading
//             blanks and a sign allowed, nothing after its digits
//   8         channel, one digit
//   9         Mode, any printable character, passed on as it is
//   11, 12    hours, 00 to 23
//   13        ":"
//   14, 15    minutes, 00 to 59
//   16        ":"
//   17, 18    seconds, 00 to 59
//   19        "."
//   20 to 23  ten-thousandths of a second; 22 and 23 may be blank
//
// The other positions (6, 7, 10) and whatever follows position 23 are not
// read. A line
// is printable ASCII, 23 to 30 characters long, and its time of day is above
// 00:00:00.0000. A line holding "KIVO:" is the device talking, not a record.
#pragma once

#include "core/kivo/backup_record.h"

#include <array>
#include <string>
#include <string_view>

namespace tessaly {

enum class LineVerdict {
    Record,     // passed every check
    DeviceText, // holds "KIVO:": the device talking, not a record; dropped
    Rejected,   // fails a check; `reason` says which
};

struct ParsedLine {
    LineVerdict verdict = LineVerdict::Rejected;
    BackupRecord record;
    // Why the line was rejected, in a few words; empty otherwise.
    std::string reason;
    // The line as the record sink receives it: the characters, then code 0.
    std::array<char, kMaxBackupLine + 1> buffer{};
};

// The shortest and longest line that can be a backup line.
inline constexpr std::size_t kMinBackupLine = 23;

ParsedLine ParseBackupLine(std::string_view line);

// Reads a field as a signed decimal number: leading blanks are skipped and a
// sign is accepted; anything else, trailing blanks included, or no digit at all
// makes it no number (false).
bool ReadSignedDecimal(std::string_view field, int& value);

} // namespace tessaly
