// The backup line: one stored timing impulse as the device sends it while it
// runs its backup program, and the checks a line from the USB road must pass.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Time of day in 1/10000 s since midnight.
inline constexpr int kTicksPerSecond = 10000;
inline constexpr int kTicksPerMinute = 600000;
inline constexpr int kTicksPerHour = 36000000;
inline constexpr int kTicksPerDay = 864000000;

// A backup line holds at most this many characters.
inline constexpr std::size_t kMaxBackupLine = 30;

struct BackupRecord {
    char Info = ' ';
    int StartNumber = 0;
    int Channel = 0;
    char Mode = ' ';
    int Time = 0;
};

// Texts shown for a line that is no backup line and for a failure while a
// record is placed. They are fixed: language files do not replace them.
inline constexpr char kNotBackupLineText[] = "Be shure that you use Backup Program on Kivo";
inline constexpr char kProcessingErrorText[] = "Error Processing Kivo Data";

enum class LineVerdict {
    Record,     // passed every check
    DeviceText, // holds "KIVO:": the device talking, not a record; dropped silently
    Rejected,   // fails a check: the operator is told
};

struct ParsedLine {
    LineVerdict verdict = LineVerdict::Rejected;
    BackupRecord record;
    // The line as the record sink receives it: the characters, then code 0.
    std::array<char, kMaxBackupLine + 1> buffer{};
};

// Decodes one line (line ends already removed) at its fixed positions and
// checks it: start number 0 to 9999, a digit for the channel, a time of day
// strictly between 0 and 24 hours. A line longer than 30 characters is rejected.
ParsedLine ParseBackupLine(std::string_view line);

// Reads a field as a signed decimal number: leading blanks are skipped and a
// sign is accepted; anything else, trailing blanks included, or no digit at all
// makes it no number (false).
bool ReadSignedDecimal(std::string_view field, int& value);

// Cuts one block of USB input into the lines to handle. Line ends are removed;
// a block that is then no longer than a backup line is one line (line ends in
// its middle are simply dropped), a longer block is split at its line ends so
// that several lines arriving together are all kept.
std::vector<std::string> SplitUsbBlock(std::string_view data);

} // namespace tessaly
