// The backup line: one stored timing impulse as the device sends it while it
// runs its backup program. Its fields are decoded here for both roads, the
// serial telegram and the USB line; each road then applies its own checks (the
// USB road's are here too).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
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

// The record callback: the seven fields of one record as every road hands them
// on. Sender is whoever raises it and has the type its holder names: the
// serial reader passes itself, the USB road passes the link it read, and the
// telegram assembler, which has no sender of its own, passes none.
template <class... Sender>
using RecordSignature = void(Sender..., char Info, int StartNumber, int Channel, char Mode,
                             int Time, const char* KivoString);
template <class... Sender> using RecordCallback = std::function<RecordSignature<Sender...>>;
// The record sink: the channel table's BackupReceived, bound to both roads.
using RecordSink = RecordCallback<const void*>;

// The fields of a backup line at their fixed positions, counted from 1:
//
//   1         Info, passed on as it is
//   2 to 5    start number
//   8         channel, one digit
//   9         Mode, passed on as it is
//   11, 12    hours
//   14, 15    minutes
//   17, 18    seconds
//   20 to 23  ten-thousandths of a second
//
// Nothing else is read; the separators and whatever follows position 23 are
// not looked at.
struct BackupFields {
    char Info = ' ';
    char Mode = ' ';
    int Channel = 0; // 0 to 9
    // The USB road's start number: positions 2 to 5 read by ReadSignedDecimal,
    // the field ending early at a code 0; none when they hold no number.
    std::optional<int> StartNumber;
    // The serial road's start number: the same positions as four digits by
    // their codes, whatever they hold; each character counts its code minus
    // that of "0" (a blank counts -16).
    int StartNumberByCodes = 0;
    // The time of day in 1/10000 s as the time positions add up, each
    // character counting its code minus that of "0", except that a blank at
    // position 22 or 23 counts 0. Summed in 64 bits, so that letters where
    // digits belong cannot wrap around into a time that looks valid.
    std::int64_t TimeSum = 0;
};

// Decodes a line at the fixed positions; past the end of a short line every
// position holds code 0. Not a record (no value): a line longer than 30
// characters, or one without a digit at position 8, since the channel table
// only knows channels 0 to 9.
std::optional<BackupFields> DecodeBackupFields(std::string_view line);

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

// Decodes one line of the USB road (line ends already removed) and checks it:
// no line holding "KIVO:", a record by DecodeBackupFields, a start number from
// 0 to 9999, a time of day strictly between 0 and 24 hours.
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
