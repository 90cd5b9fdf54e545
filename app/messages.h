// The main window's replaceable texts. Every text the window shows is taken
// from this table at the moment it is shown, so a language file loaded later
// takes effect at once.
#pragma once

#include <array>
#include <string>

namespace tessaly {

inline constexpr int kMessageCount = 50;

// The slots of the message table, named by what their default text says. A
// slot's number never changes: language files address the texts by it (slot n
// is line n + 1 of a file). Slots 40 to 49 have no text and no name; they are
// kept for language files.
enum class msg : int {
    ErrorOpeningKivoUsbPort = 0,    // "Error Opening Kivo USB Port"
    KivoOnUsb = 1,                  // "Kivo on USB"
    CouldNotStartKivoUsbLink = 2,   // "Could not start the Kivo USB link"
    UsbPortOpenError = 3,           // "USB Port open error"
    KivoOnCom = 4,                  // "Kivo on Com"
    CouldNotOpenSerialPort = 5,     // "Could not open serial port"
    PortOpenError = 6,              // "Port open error"
    DayTimeSheet = 7,               // "DayTime", the name of sheet 1
    LastDetectionSheet = 8,         // "LastDetection", the name of sheet 2
    CouldNotOpenExcelFile = 9,      // "Could not open Excel File!"
    DataChangedSave = 10,           // "Data changed. Save?"
    SaveData = 11,                  // "Save Data?"
    ReallyCloseApplication = 12,    // "Really close Application?"
    CloseApplication = 13,          // "Close Application?"
    ClearDataSure = 14,             // "Clear Data? Shure?"
    ClearData = 15,                 // "Clear Data?"
    SurpriseRemovalOfKivo = 16,     // "Surprise removal of Kivo!"
    KivoUsbRemoved = 17,            // "Kivo USB removed"
    MessageFromKivoUsb = 18,        // "Message from Kivo USB"
    TimeLabel = 19,                 // " Time:", before the time of day
    Error = 20,                     // "Error"
    CouldNotLoadLanguageFile = 21,  // "Could not load Language File", at start-up
    ErrorLoadingLanguageFile = 22,  // "Error Loading Language File", at start-up
    WrongLanguageFile = 23,         // "Wrong Language File, not completely loaded"
    KivoUsb = 24,                   // "Kivo USB", the interface list's USB entry
    CouldNotFindSerialPort = 25,    // "Could not find serial port"
    RestartToLoadLanguageFile = 26, // "Please Restart Program to load Language File"
    RestartProgram = 27,            // "Restart Program"
    // The same texts as 21 and 22, for a file chosen in Options > Language.
    CouldNotLoadChosenLanguageFile = 28, // "Could not load Language File"
    ErrorLoadingChosenLanguageFile = 29, // "Error Loading Language File"
    CellNotEmptyOverwrite = 30,          // "Cell not empty. Overwrite Data?"
    OverwriteCell = 31,                  // "Overwrite cell?"
    CouldNotSaveDataFile = 32,           // "Could not save data file!"
    FileSaveError = 33,                  // "File save error"
    // Titles of the detection list's columns; the list shows fixed ones instead.
    InfoTitle = 34,       // "Info"
    NumberTitle = 35,     // "Number"
    ChannelTitle = 36,    // "Channel"
    TypeTitle = 37,       // "Type"
    TimeTitle = 38,       // "Time"
    WrongTimeFormat = 39, // "Wrong Time Format:"
};

// The slot's number: its index in the table and in a language file's lines.
constexpr std::size_t SlotNumber(msg id) {
    return static_cast<std::size_t>(id);
}

// The default texts of the named slots, in slot order.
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
static_assert(SlotNumber(msg::WrongTimeFormat) + 1 == kDefaultMessages.size());

class MessageTable {
public:
    MessageTable() = default; // 50 empty texts until filled

    // Every entry back to its default; 40 to 49 empty.
    void FillDefaults() {
        for (std::size_t i = 0; i < items_.size(); ++i)
            items_[i] = i < kDefaultMessages.size() ? kDefaultMessages[i] : "";
    }

    const std::string& operator[](msg id) const { return items_[SlotNumber(id)]; }
    std::string& operator[](msg id) { return items_[SlotNumber(id)]; }
    // By number, for what walks every slot (the language file's loader) and
    // for the spare slots.
    const std::string& Slot(int n) const { return items_.at(static_cast<std::size_t>(n)); }
    std::string& Slot(int n) { return items_.at(static_cast<std::size_t>(n)); }
    static constexpr int size() { return kMessageCount; }

private:
    std::array<std::string, kMessageCount> items_;
};

} // namespace tessaly
