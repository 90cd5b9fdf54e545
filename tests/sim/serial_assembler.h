// The receiving side for the simulator's tests: the program's own record
// road, so that kivo-sim is checked against the rules its reader applies.
#pragma once

#include "core/kivo/record_road.h"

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

// Backup telegrams go through the program's own record road; display
// telegrams, which the program does not read, through a decoder of the
// display layouts kept here.
class SerialAssembler {
public:
    SerialAssembler() {
        road_.OnRecord = [this](const BackupRecord& r, const char* text) {
            backups.push_back(
                {r.Info, r.StartNumber, r.Channel, r.Mode, r.Time, std::string(text) + "\r"});
        };
    }

    // The road's events point back at this object.
    SerialAssembler(const SerialAssembler&) = delete;
    SerialAssembler& operator=(const SerialAssembler&) = delete;

    void Feed(std::string_view bytes) {
        road_.Feed(bytes);
        AssembleDisplays(bytes);
    }

    std::vector<ReceivedBackup> backups;
    std::vector<ReceivedDisplay> displays;

private:
    static int Digit(char c, char top = '9') { return c >= '0' && c <= top ? c - '0' : 0; }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // A display telegram: 20 to 23 bytes from the blank to "z", then a CR.
    void AssembleDisplays(std::string_view bytes) {
        for (const char c : bytes) {
            display_.push_back(c);
            if (c == '\r' && display_.size() >= 21 && display_.size() <= 24) {
                DecodeDisplay(display_);
                display_.clear();
            } else if (display_.size() >= 25 || OutsideBlankToZ(c)) {
                display_.clear();
            }
        }
    }

    void DecodeDisplay(const std::string& telegram) {
        std::string b = telegram;
        b.resize(25, '\0');
        const std::size_t n = telegram.size();
        const bool addressed = b[0] >= 'A' && b[0] <= 'L' && (b[17] == '.' || b[17] == ' ');
        const std::size_t o = addressed ? 1 : 0;
        ReceivedDisplay d;
        d.address = addressed ? b[0] : ' ';
        d.startNumber = 100 * Digit(b[o]) + 10 * Digit(b[o + 1]) + Digit(b[o + 2]);
        d.mode = b[o + 3];
        d.time = 360000000 * Digit(b[o + 8], '2') + 36000000 * Digit(b[o + 9]) +
                 6000000 * Digit(b[o + 11], '5') + 600000 * Digit(b[o + 12]) +
                 100000 * Digit(b[o + 14], '5') + 10000 * Digit(b[o + 15]) +
                 1000 * Digit(b[o + 17]) + 100 * Digit(b[o + 18]) + 10 * Digit(b[o + 19]);
        if (addressed) {
            if (n == 24)
                d.place = 10 * Digit(b[21]) + Digit(b[22]);
        } else if (n == 22) {
            d.place = IsDigit(b[20]) ? b[20] - '0' : -1;
        } else if (n >= 23) {
            d.place = IsDigit(b[21]) ? 10 * Digit(b[20]) + (b[21] - '0') : -1;
        }
        d.text = telegram;
        displays.push_back(d);
    }

    RecordRoad road_;
    std::string display_;
};

// A damaged telegram by the receiver's rules: none of the lines its bytes
// make is a record.
inline bool Malformed(std::string_view bytes) {
    RecordRoad road;
    road.Feed(bytes);
    road.End();
    return road.counts().records == 0;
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
