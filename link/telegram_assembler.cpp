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

// A display telegram counts a byte only when it is a digit from "0" to `top`.
int Digit(char c, char top = '9') {
    return c >= '0' && c <= top ? c - '0' : 0;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

void TelegramAssembler::Receive(std::string_view bytes) {
    if (OnStringReceived)
        AssembleLines(bytes);
    if (OnKivoBackupReceived)
        AssembleBackups(bytes);
    if (OnVyzReceived)
        AssembleDisplays(bytes);
    CollectPackets(bytes);
}

void TelegramAssembler::Reset() {
    packets_.clear();
    packetStart_ = 0;
    line_.clear();
    lineCount_ = 0;
    backup_[0] = '\0';
    backupCount_ = 0;
    display_[0] = '\0';
    displayCount_ = 0;
}

void TelegramAssembler::AssembleLines(std::string_view bytes) {
    for (char c : bytes) {
        line_.push_back(c);
        ++lineCount_;
        if (c == kCR && lineCount_ >= 3 && lineCount_ <= 34) {
            const std::string line = std::move(line_);
            line_.clear();
            lineCount_ = 0;
            OnStringReceived(line);
        } else if (lineCount_ >= 35 || OutsideText(c)) {
            line_.clear();
            lineCount_ = 0;
        }
    }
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

void TelegramAssembler::AssembleDisplays(std::string_view bytes) {
    for (char c : bytes) {
        display_[static_cast<std::size_t>(displayCount_)] = c;
        ++displayCount_;
        if (c == kCR && displayCount_ >= 21 && displayCount_ <= 24) {
            display_[static_cast<std::size_t>(displayCount_)] = '\0';
            const std::array<char, 25> telegram = display_;
            const int count = displayCount_;
            displayCount_ = 0;
            display_[0] = '\0';
            DecodeDisplay(telegram, count);
        } else if (displayCount_ >= 25 || OutsideText(c)) {
            displayCount_ = 0;
            display_[0] = '\0';
        }
    }
}

void TelegramAssembler::DecodeDisplay(const std::array<char, 25>& b, int n) {
    const bool addressed = b[0] >= 'A' && b[0] <= 'L' && (b[17] == '.' || b[17] == ' ');
    const std::size_t o = addressed ? 1 : 0; // the plain layout lacks the address letter
    const char address = addressed ? b[0] : ' ';
    const int startNumber = 100 * Digit(b[o]) + 10 * Digit(b[o + 1]) + Digit(b[o + 2]);
    const char mode = b[o + 3];
    const int time = 360000000 * Digit(b[o + 8], '2') + 36000000 * Digit(b[o + 9]) +
                     6000000 * Digit(b[o + 11], '5') + 600000 * Digit(b[o + 12]) +
                     100000 * Digit(b[o + 14], '5') + 10000 * Digit(b[o + 15]) +
                     1000 * Digit(b[o + 17]) + 100 * Digit(b[o + 18]) + 10 * Digit(b[o + 19]);
    int place = -1;
    if (addressed) {
        if (n == 24)
            place = 10 * Digit(b[21]) + Digit(b[22]);
    } else if (n == 22) {
        place = IsDigit(b[20]) ? b[20] - '0' : -1;
    } else if (n >= 23) {
        place = IsDigit(b[21]) ? 10 * Digit(b[20]) + (b[21] - '0') : -1;
    }
    OnVyzReceived(address, startNumber, mode, time, place, b.data());
}

void TelegramAssembler::CollectPackets(std::string_view bytes) {
    if (!OnPacketReceived)
        return;
    if (packetSize_ == 0) {
        if (!bytes.empty())
            OnPacketReceived(bytes);
        return;
    }
    packets_.append(bytes);
    const auto size = static_cast<std::size_t>(packetSize_);
    while (packets_.size() - packetStart_ >= size) {
        const std::string packet = packets_.substr(packetStart_, size);
        packetStart_ += size;
        OnPacketReceived(packet);
    }
    // Drop what was delivered once, instead of shifting the rest per packet.
    packets_.erase(0, packetStart_);
    packetStart_ = 0;
}

} // namespace tessaly
