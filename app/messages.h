// The main window's replaceable texts. Every text the window shows is taken
// from this table at the moment it is shown, so a language file loaded later
// takes effect at once.
#pragma once

#include <array>
#include <string>

namespace tessaly {

inline constexpr int kMessageCount = 50;

// Entries 0 to 39 in index order; 40 to 49 are empty, kept for language files.
inline constexpr std::array<const char*, 40> kDefaultMessages = {
    "Error Opening Kivo USB Port",
    "Kivo on USB",
    "Could not start the Kivo USB link",
    "USB Port open error",
    "Kivo on Com",
    "Could not open serial port",
    "Port open error",
    "DayTime",
    "LastDetection",
    "Could not open Excel File!",
    "Data changed. Save?",
    "Save Data?",
    "Really close Application?",
    "Close Application?",
    "Clear Data? Shure?",
    "Clear Data?",
    "Surprise removal of Kivo!",
    "Kivo USB removed",
    "Message from Kivo USB",
    " Time:",
    "Error",
    "Could not load Language File",
    "Error Loading Language File",
    "Wrong Language File, not completely loaded",
    "Kivo USB",
    "Could not find serial port",
    "Please Restart Program to load Language File",
    "Restart Program",
    "Could not load Language File",
    "Error Loading Language File",
    "Cell not empty. Overwrite Data?",
    "Overwrite cell?",
    "Could not save data file!",
    "File save error",
    "Info",
    "Number",
    "Channel",
    "Type",
    "Time",
    "Wrong Time Format:",
};

class MessageTable {
public:
    MessageTable() = default; // 50 empty texts until filled

    // Every entry back to its default; 40 to 49 empty.
    void FillDefaults() {
        for (int i = 0; i < kMessageCount; ++i)
            items_[static_cast<std::size_t>(i)] = i < static_cast<int>(kDefaultMessages.size())
                                                      ? kDefaultMessages[static_cast<std::size_t>(i)]
                                                      : "";
    }

    const std::string& operator[](int i) const { return items_.at(static_cast<std::size_t>(i)); }
    std::string& operator[](int i) { return items_.at(static_cast<std::size_t>(i)); }
    static constexpr int size() { return kMessageCount; }

private:
    std::array<std::string, kMessageCount> items_;
};

} // namespace tessaly
