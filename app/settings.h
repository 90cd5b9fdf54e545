// Every value the program keeps between runs, in one table: key, name, type,
// default and meaning. Readers take their defaults from here; reading a value
// that is missing stores its default at once (see TRegTools).
#pragma once

#include "tools/regtools.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

class ChannelTable;

inline constexpr std::string_view kSettingsKey = "Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Settings";
inline constexpr std::string_view kFilesKey = "Software\\VANTOR-TIMING\\Kivo\\Tessaly\\Files";

inline constexpr int kChannelCount = 10;

enum class StoredType { Integer, Text };

// Where a value's default comes from.
enum class DefaultRule {
    Fixed,              // the default in the table
    CurrentWindowValue, // the window's own value when first shown; the caller gives it
};

struct StoredValue {
    std::string_view key;
    std::string_view name;
    StoredType type;
    std::int32_t integerDefault;  // Integer values with DefaultRule::Fixed
    std::string_view textDefault; // Text values; empty means nothing is stored
    DefaultRule rule;
    std::string_view meaning;
};

namespace stored_detail {
using T = StoredType;
using R = DefaultRule;
constexpr StoredValue Int(std::string_view key, std::string_view name, std::int32_t def,
                          std::string_view meaning, R rule = R::Fixed) {
    return {key, name, T::Integer, def, {}, rule, meaning};
}
constexpr StoredValue Text(std::string_view key, std::string_view name, std::string_view def,
                           std::string_view meaning) {
    return {key, name, T::Text, 0, def, R::Fixed, meaning};
}
constexpr std::string_view kColumn =
    "spreadsheet column (from 1) that receives the channel's times";
constexpr std::string_view kIndex = "index (0 to 9) of the corresponding time the channel uses";
constexpr std::string_view kWindow =
    "window of the corresponding time in 1/10000 s (the dialog keeps it within 10 to 32000)";
} // namespace stored_detail

// The table. Its order is the order of the sections below; the indexes of the
// named entries further down depend on it.
inline constexpr std::array<StoredValue, 47> kStoredValues = [] {
    using namespace stored_detail;
    const auto S = kSettingsKey;
    return std::array<StoredValue, 47>{{
        Int(S, "Com Port", 1, "interface to open: 0 USB, n > 0 the serial port n, negative none"),
        Int(S, "Baud", 9600, "line speed of the serial port in bit/s"),
        Int(S, "Channel 0 Column", 1, kColumn),
        Int(S, "Channel 1 Column", 2, kColumn),
        Int(S, "Channel 2 Column", 3, kColumn),
        Int(S, "Channel 3 Column", 4, kColumn),
        Int(S, "Channel 4 Column", 5, kColumn),
        Int(S, "Channel 5 Column", 6, kColumn),
        Int(S, "Channel 6 Column", 7, kColumn),
        Int(S, "Channel 7 Column", 8, kColumn),
        Int(S, "Channel 8 Column", 9, kColumn),
        Int(S, "Channel 9 Column", 10, kColumn),
        Int(S, "Channel 0 Corresponding Time", 0, kIndex),
        Int(S, "Channel 1 Corresponding Time", 1, kIndex),
        Int(S, "Channel 2 Corresponding Time", 2, kIndex),
        Int(S, "Channel 3 Corresponding Time", 3, kIndex),
        Int(S, "Channel 4 Corresponding Time", 4, kIndex),
        Int(S, "Channel 5 Corresponding Time", 5, kIndex),
        Int(S, "Channel 6 Corresponding Time", 6, kIndex),
        Int(S, "Channel 7 Corresponding Time", 7, kIndex),
        Int(S, "Channel 8 Corresponding Time", 8, kIndex),
        Int(S, "Channel 9 Corresponding Time", 9, kIndex),
        Int(S, "Corresponding Time 0", 1000, kWindow),
        Int(S, "Corresponding Time 1", 1000, kWindow),
        Int(S, "Corresponding Time 2", 1000, kWindow),
        Int(S, "Corresponding Time 3", 1000, kWindow),
        Int(S, "Corresponding Time 4", 1000, kWindow),
        Int(S, "Corresponding Time 5", 1000, kWindow),
        Int(S, "Corresponding Time 6", 1000, kWindow),
        Int(S, "Corresponding Time 7", 1000, kWindow),
        Int(S, "Corresponding Time 8", 1000, kWindow),
        Int(S, "Corresponding Time 9", 1000, kWindow),
        Int(S, "Autosave Enable", 1, "autosave on (not 0) or off (0)"),
        Int(S, "Window Top", 0, "top edge of the main window in screen pixels"),
        Int(S, "Window Left", 0, "left edge of the main window in screen pixels"),
        Int(S, "Window Width", 0, "width of the main window", R::CurrentWindowValue),
        Int(S, "Window Height", 0, "height of the main window", R::CurrentWindowValue),
        Int(S, "Window State", 0, "0 normal, 1 minimized, 2 maximized", R::CurrentWindowValue),
        Int(S, "Auto Broadcast", 1,
            "not 0: telegrams go to the local broadcast address; 0: to \"Manual IP\""),
        Text(S, "Manual IP", "127.0.0.1",
             "UDP destination in dotted form, used when \"Auto Broadcast\" is 0"),
        Int(S, "UDP Port", 4459, "UDP destination port (1 to 32767 through the dialog)"),
        Int(S, "Send via UDP", 0, "send result telegrams by UDP (not 0) or not (0)"),
        Int(S, "Column for bib", 1, "spreadsheet column holding the bibs (1 to 255 in the dialog)"),
        // 0xFFFF is a placeholder, not a maker's id, until the Kivo's own id is set.
        Int(S, "USB Vendor ID", 0xFFFF, "USB vendor id of the Kivo (0 to 65535)"),
        Int(S, "USB Product ID", 0,
            "USB product id of the Kivo; 0 means any product of the vendor"),
        Text(kFilesKey, "Load Language File", "",
             "full path of the language file; empty means the built-in texts"),
        Int(S, "Capture Enable", 0,
            "keep what the device sends in capture files beside the log (not 0) or not (0)"),
    }};
}();

namespace stored {
inline constexpr const StoredValue& ComPort = kStoredValues[0];
inline constexpr const StoredValue& Baud = kStoredValues[1];
inline constexpr const StoredValue& AutosaveEnable = kStoredValues[32];
inline constexpr const StoredValue& WindowTop = kStoredValues[33];
inline constexpr const StoredValue& WindowLeft = kStoredValues[34];
inline constexpr const StoredValue& WindowWidth = kStoredValues[35];
inline constexpr const StoredValue& WindowHeight = kStoredValues[36];
inline constexpr const StoredValue& WindowState = kStoredValues[37];
inline constexpr const StoredValue& AutoBroadcast = kStoredValues[38];
inline constexpr const StoredValue& ManualIp = kStoredValues[39];
inline constexpr const StoredValue& UdpPort = kStoredValues[40];
inline constexpr const StoredValue& SendViaUdp = kStoredValues[41];
inline constexpr const StoredValue& ColumnForBib = kStoredValues[42];
inline constexpr const StoredValue& UsbVendorId = kStoredValues[43];
inline constexpr const StoredValue& UsbProductId = kStoredValues[44];
inline constexpr const StoredValue& LoadLanguageFile = kStoredValues[45];
inline constexpr const StoredValue& CaptureEnable = kStoredValues[46];
static_assert(UsbVendorId.name == "USB Vendor ID" && UsbProductId.name == "USB Product ID");

// "Channel n Column", "Channel n Corresponding Time", "Corresponding Time n".
constexpr const StoredValue& ChannelColumn(int n) {
    return kStoredValues[2 + n];
}
constexpr const StoredValue& ChannelCorrespondingTime(int n) {
    return kStoredValues[12 + n];
}
constexpr const StoredValue& CorrespondingTime(int n) {
    return kStoredValues[22 + n];
}
} // namespace stored

// The entry of a key and value name; nullptr when the table has none.
const StoredValue* FindStoredValue(std::string_view key, std::string_view name);

// Reads an integer entry with its default (a text entry is a logic error).
// Values whose default is the window's current value take it from
// `currentValue`.
std::int32_t ReadStored(TRegTools& regs, const StoredValue& value);
std::int32_t ReadStored(TRegTools& regs, const StoredValue& value, std::int32_t currentValue);
void WriteStored(TRegTools& regs, const StoredValue& value, std::int32_t number);

// Reads a text entry with its default. A value stored with another type
// counts as missing: a non-empty default replaces it, an empty default is
// returned without storing anything.
std::string ReadStoredText(TRegTools& regs, const StoredValue& value);
void WriteStoredText(TRegTools& regs, const StoredValue& value, std::string_view text);

// "Channel 0 Column" to "Channel 9 Column".
std::array<std::int32_t, kChannelCount> ReadChannelColumns(TRegTools& regs);

struct CorrespondingTimes {
    // For channel n, the index of its corresponding time, always 0 to 9.
    std::array<std::int32_t, kChannelCount> channelIndex{};
    // For index k, the window of that corresponding time.
    std::array<std::int32_t, kChannelCount> window{};
};

// The ten channel indexes, then the ten windows. An index stored outside 0 to 9
// is read as the channel's own number, as the channel table indexes by it;
// the store keeps it until the program writes its settings.
CorrespondingTimes ReadCorrespondingTimes(TRegTools& regs);

// Puts the stored channel columns, then the channel indexes and the windows,
// into the channel table, reading them in that order; a missing value is
// stored with its default. Columns already read stay in the table when
// reading the rest fails.
void LoadChannelSettings(TRegTools& regs, ChannelTable& table);

// The channel columns, then the channel indexes, then the windows.
void WriteChannelSettings(TRegTools& regs, const std::array<std::int32_t, kChannelCount>& columns,
                          const CorrespondingTimes& times);

struct WindowGeometry {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t state = 0; // 0 normal, 1 minimized, 2 maximized
};

// Top, left, width, height, state, in this order; width, height and state
// default to the window's current ones.
WindowGeometry ReadWindowGeometry(TRegTools& regs, const WindowGeometry& current);
// State, top, left, width, height, in this order.
void WriteWindowGeometry(TRegTools& regs, const WindowGeometry& geometry);

} // namespace tessaly
