#include "link/telegram_assembler.h"

namespace tessaly {

namespace {

constexpr char kCR = 13;

// Bytes are compared as signed 8-bit values, so every byte of 128 and above
// counts as below the blank and resets an assembler.
bool OutsideText(char c) {
    const auto s = static_cast<signed char>(c);
    return s > 'z' || s < ' ';
}

} // namespace

void TelegramAssembler::Receive(std::string_view bytes) {
    if (OnKivoBackupReceived)
        AssembleBackups(bytes);
}

void TelegramAssembler::Reset() {
    backup_[0] = '\0';
    backupCount_ = 0;
}

void TelegramAssembler::AssembleBackups(std::string_view bytes) {
    for (char c : bytes) {
        backup_[static_cast<std::size_t>(backupCount_)] = c;
        ++backupCount_;
        if (c == kCR && backupCount_ >= 27 && backupCount_ <= 30) {
            backup_[static_cast<std::size_t>(backupCount_)] = '\0';
            // The buffer is free again before the event runs: a handler that
            // waits in a modal loop may see the next read arrive meanwhile.
            const std::array<char, 31> telegram = backup_;
            backupCount_ = 0;
            backup_[0] = '\0';
            DecodeBackup(telegram);
        } else if (backupCount_ >= 31 || OutsideText(c)) {
            backupCount_ = 0;
            backup_[0] = '\0';
        }
    }
}

void TelegramAssembler::DecodeBackup(const std::array<char, 31>& b) {
    // A telegram is never longer than a backup line, so the decoder turns one
    // down only for want of a channel digit. The record sink only knows
    // channels 0 to 9: such a telegram cannot be placed and is dropped here,
    // with a trace in the log.
    const std::optional<BackupFields> fields = DecodeBackupFields(b.data());
    if (!fields) {
        if (OnLog) {
            std::string line = "Dropped serial telegram without channel digit: ";
            line.append(b.data());
            OnLog(line);
        }
        return;
    }
    // Nothing else is checked here: the start number is taken by the codes of
    // its characters, whatever they are, and the time sum modulo 2^32 as a
    // 32-bit time.
    OnKivoBackupReceived(fields->Info, fields->StartNumberByCodes, fields->Channel, fields->Mode,
                         static_cast<int>(fields->TimeSum), b.data());
}

} // namespace tessaly
