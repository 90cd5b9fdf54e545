// The serial reader's assembler: it walks every byte that arrives and keeps a
// partial backup telegram from one read to the next, so a telegram may arrive
// split over any number of reads. While its event is not set it leaves its
// buffer alone.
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
    // A backup telegram's record; the assembler has no sender to name.
    using BackupEvent = RecordCallback<>;
    using LogEvent = std::function<void(std::string_view line)>;

    BackupEvent OnKivoBackupReceived;
    // Told about telegrams that are dropped before they reach the record sink.
    LogEvent OnLog;

    // Runs the backup assembler over one read. Events are raised as
    // telegrams complete.
    void Receive(std::string_view bytes);

    // Forgets a partial telegram: the bytes of a new connection never
    // complete what an earlier one left unfinished.
    void Reset();
    // Whether a telegram is partly assembled (what Reset would drop).
    bool HasPartial() const { return backupCount_ > 0; }

private:
    void AssembleBackups(std::string_view bytes);
    void DecodeBackup(const std::array<char, 31>& telegram);

    std::array<char, 31> backup_{};
    int backupCount_ = 0;
};

} // namespace tessaly
