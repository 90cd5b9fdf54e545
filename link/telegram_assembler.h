// The serial reader's assemblers: they walk every byte that arrives and keep
// partial telegrams from one read to the next, so a telegram may arrive split
// over any number of reads. Text lines, backup telegrams, display telegrams and
// fixed-size packets each have their own buffer; an assembler whose event is
// not set leaves its buffer alone.
//
// No port and no toolkit here: the reader feeds it, and so can the replay tool.
#pragma once

#include "core/backup_line.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

class TelegramAssembler {
public:
    using StringEvent = std::function<void(std::string_view buffer)>;
    // A backup telegram's record; the assembler has no sender to name.
    using BackupEvent = RecordCallback<>;
    using VyzEvent = std::function<void(char Address, int StartNumber, char Mode, int Time,
                                        int Place, const char* VyzString)>;
    using PacketEvent = std::function<void(std::string_view buffer)>;
    using LogEvent = std::function<void(std::string_view line)>;

    StringEvent OnStringReceived;
    BackupEvent OnKivoBackupReceived;
    VyzEvent OnVyzReceived;
    PacketEvent OnPacketReceived;
    // Told about telegrams that are dropped before they reach the record sink.
    LogEvent OnLog;

    // 0: every non-empty read is one packet; p > 0: packets of exactly p bytes.
    void SetPacketSize(int size) { packetSize_ = size < 0 ? 0 : size; }

    // Runs the line, backup and display assemblers and the packet step over one
    // read, in that order. Events are raised as telegrams complete.
    void Receive(std::string_view bytes);

    // Forgets every partial telegram, line and packet: the bytes of a new
    // connection never complete what an earlier one left unfinished.
    void Reset();
    // Whether a telegram or line is partly assembled (what Reset would drop).
    bool HasPartial() const { return backupCount_ > 0 || lineCount_ > 0 || displayCount_ > 0; }

private:
    void AssembleLines(std::string_view bytes);
    void AssembleBackups(std::string_view bytes);
    void AssembleDisplays(std::string_view bytes);
    void CollectPackets(std::string_view bytes);
    void DecodeBackup(const std::array<char, 31>& telegram);
    void DecodeDisplay(const std::array<char, 25>& telegram, int count);

    int packetSize_ = 0;
    std::string packets_;
    std::size_t packetStart_ = 0; // bytes of packets_ already delivered

    std::string line_;
    int lineCount_ = 0;

    std::array<char, 31> backup_{};
    int backupCount_ = 0;

    std::array<char, 25> display_{};
    int displayCount_ = 0;
};

} // namespace tessaly
