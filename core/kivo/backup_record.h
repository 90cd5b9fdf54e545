// A record: one stored timing impulse of the Kivo, as the record sink takes
// it. Both roads (the serial line and USB) deliver the same records: the bytes
// of either go through the one framer (line_framer.h) and the one parser
// (record_parser.h).
#pragma once

#include <cstddef>
#include <functional>

namespace tessaly {

// Time of day in 1/10000 s since midnight.
inline constexpr int kTicksPerSecond = 10000;
inline constexpr int kTicksPerMinute = 600000;
inline constexpr int kTicksPerHour = 36000000;
inline constexpr int kTicksPerDay = 864000000;

// A backup line holds at most this many characters.
inline constexpr std::size_t kMaxBackupLine = 30;

// The record callback: the seven fields of one record as every road hands them
// on. Sender is whoever raises it and has the type its holder names.
template <class... Sender>
using RecordSignature = void(Sender..., char Info, int StartNumber, int Channel, char Mode,
                             int Time, const char* KivoString);
template <class... Sender> using RecordCallback = std::function<RecordSignature<Sender...>>;
// The record sink: the channel table's BackupReceived, bound to both roads.
using RecordSink = RecordCallback<const void*>;

struct BackupRecord {
    char Info = ' ';
    int StartNumber = 0; // 0 to 9999
    int Channel = 0;     // 0 to 9
    char Mode = ' ';
    int Time = 0; // 1 to kTicksPerDay - 1
};

// Texts shown for a line that is no backup line and for a failure while a
// record is placed. They are fixed: language files do not replace them.
inline constexpr char kNotBackupLineText[] = "Be shure that you use Backup Program on Kivo";
inline constexpr char kProcessingErrorText[] = "Error Processing Kivo Data";

} // namespace tessaly
