// The receiving side for the simulator's tests: the program's own telegram
// assembler, so that kivo-sim is checked against the rules its reader applies.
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
    std::string text;
};

inline bool OutsideBlankToZ(char c) {
    const auto s = static_cast<signed char>(c);
    return s < ' ' || s > 'z';
}

class SerialAssembler {
public:
    SerialAssembler() {
        assembler_.OnKivoBackupReceived = [this](char info, int start, int channel, char mode,
                                                 int time, const char* text) {
            backups.push_back({info, start, channel, mode, time, text});
        };
        assembler_.OnVyzReceived = [this](char address, int start, char mode, int time, int place,
                                          const char* text) {
            displays.push_back({address, start, mode, time, place, text});
        };
    }

    // The assembler's events point back at this object.
    SerialAssembler(const SerialAssembler&) = delete;
    SerialAssembler& operator=(const SerialAssembler&) = delete;

    void Feed(std::string_view bytes) { assembler_.Receive(bytes); }

    std::vector<ReceivedBackup> backups;
    std::vector<ReceivedDisplay> displays;

private:
    TelegramAssembler assembler_;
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
