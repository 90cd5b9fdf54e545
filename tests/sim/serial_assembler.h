// The receiving side for the simulator's tests: the program's own telegram
// assembler, so that kivo-sim's backup telegrams are checked against the rules
// its reader applies. The program reads no display telegrams; this receiver
// cuts and reads them itself (see SerialAssembler::Feed and DecodeDisplay), so
// that the simulator's display telegrams are checked as well.
#pragma once

#include "link/telegram_assembler.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::sim::testing {

struct ReceivedBackup {
    char info = 0;
    int startNumber = 0;
    int channel = 0;
    char mode = 0;
    int time = 0;
    std::string text; // with its CR
};

struct ReceivedDisplay {
    char address = ' '; // blank in the plain layout
    int startNumber = 0;
    char mode = 0;
    int time = 0;
    int place = -1;
    std::string text; // with its CR
};

inline bool OutsideBlankToZ(char c) {
    const auto s = static_cast<signed char>(c);
    return s < ' ' || s > 'z';
}

// The fields of a display telegram at their fixed places: the address letter
// (A to L, only in the address layout), the start number's three digits, the
// mode, four blanks, the time as HH:MM:SS.ttt and, when there, two place
// digits. A byte that is no digit counts as 0.
inline ReceivedDisplay DecodeDisplay(const std::string& text) {
    const bool addressed = text[0] >= 'A' && text[0] <= 'L';
    const std::size_t from = addressed ? 1 : 0;
    const std::string body = text.substr(from, text.size() - from - 1); // without the CR
    const auto number = [&body](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits && i < body.size(); ++i) {
            value = 10 * value + (body[i] >= '0' && body[i] <= '9' ? body[i] - '0' : 0);
        }
        return value;
    };
    ReceivedDisplay d;
    d.address = addressed ? text[0] : ' ';
    d.startNumber = number(0, 3);
    d.mode = body.size() > 3 ? body[3] : '\0';
    d.time = number(8, 2) * 36000000 + number(11, 2) * 600000 + number(14, 2) * 10000 +
             number(17, 3) * 10;
    d.place = body.size() == 22 ? number(20, 2) : -1;
    d.text = text;
    return d;
}

class SerialAssembler {
public:
    SerialAssembler() {
        assembler_.OnKivoBackupReceived = [this](char info, int start, int channel, char mode,
                                                 int time, const char* text) {
            backups.push_back({info, start, channel, mode, time, text});
        };
    }

    // The assembler's events point back at this object.
    SerialAssembler(const SerialAssembler&) = delete;
    SerialAssembler& operator=(const SerialAssembler&) = delete;

    // A display telegram is 20 to 23 bytes from the blank to "z", then a CR;
    // any other byte, or a CR after another length, starts afresh.
    void Feed(std::string_view bytes) {
        assembler_.Receive(bytes);
        for (const char c : bytes) {
            display_.push_back(c);
            if (c == '\r' && display_.size() >= 21 && display_.size() <= 24) {
                displays.push_back(DecodeDisplay(display_));
                display_.clear();
            } else if (display_.size() >= 25 || OutsideBlankToZ(c)) {
                display_.clear();
            }
        }
    }

    std::vector<ReceivedBackup> backups;
    std::vector<ReceivedDisplay> displays;

private:
    TelegramAssembler assembler_;
    std::string display_;
};

// A damaged telegram by the receiver's rules: a byte above "z" (or of 128 and
// more), a CR LF pair, or a length before the first CR outside 26 to 29.
inline bool Malformed(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) > 'z') {
            return true;
        }
    }
    if (bytes.find("\r\n") != std::string_view::npos) {
        return true;
    }
    const std::size_t cr = bytes.find('\r');
    return cr == std::string_view::npos || cr < 26 || cr > 29;
}

// A good backup telegram: 26 bytes from the blank to "z", then a CR, nothing else.
inline bool WellFormedBackup(std::string_view bytes) {
    if (bytes.size() != 27 || bytes.back() != '\r') {
        return false;
    }
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (OutsideBlankToZ(bytes[i])) {
            return false;
        }
    }
    return true;
}

} // namespace tessaly::sim::testing
