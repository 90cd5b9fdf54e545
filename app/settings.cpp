/*
 * Reads and writes the program's stored values through TRegTools, taking each value's key, name,
 * type and default from kStoredValues. A compile-time check ties the named references and the
 * channel accessors to their rows of that table. The typed reads and writes throw std::logic_error
 * for an entry of the other type. The channel and window helpers handle whole groups in a fixed
 * order on top of ReadStored and WriteStored.
 */
#include "app/settings.h"

#include "core/channel_table.h"

#include <algorithm>
#include <stdexcept>

namespace tessaly {

namespace {

// Evaluated only by the static_assert below, so a row inserted or moved in kStoredValues stops the
// build instead of shifting what a named reference reads. Each channel's three rows are also
// checked for the digit n in their names and for their defaults, n + 1 for the column and n for
// the index.
constexpr bool NamedEntriesMatch() {
    bool ok = stored::ComPort.name == "Com Port" && stored::Baud.name == "Baud" &&
              stored::AutosaveEnable.name == "Autosave Enable" &&
              stored::WindowTop.name == "Window Top" && stored::WindowLeft.name == "Window Left" &&
              stored::WindowWidth.name == "Window Width" &&
              stored::WindowHeight.name == "Window Height" &&
              stored::WindowState.name == "Window State" &&
              stored::AutoBroadcast.name == "Auto Broadcast" &&
              stored::ManualIp.name == "Manual IP" && stored::UdpPort.name == "UDP Port" &&
              stored::SendViaUdp.name == "Send via UDP" &&
              stored::ColumnForBib.name == "Column for bib" &&
              stored::LoadLanguageFile.name == "Load Language File" &&
              stored::CaptureEnable.name == "Capture Enable";
    for (int n = 0; n < kChannelCount; ++n) {
        // Gives a single character only for n from 0 to 9, which holds while kChannelCount is 10;
        // n = 3 gives '3'.
        const char digit = static_cast<char>('0' + n);
        const auto& column = stored::ChannelColumn(n).name;
        const auto& index = stored::ChannelCorrespondingTime(n).name;
        const auto& window = stored::CorrespondingTime(n).name;
        // For n = 3, "Channel 3 Column" splits into "Channel " (8 chars), '3' at index 8 and "
        // Column" from index 9. "Corresponding Time 3" has a 19-char prefix, '3' at index 19 and a
        // size of 20.
        ok = ok && column.substr(0, 8) == "Channel " && column[8] == digit &&
             column.substr(9) == " Column" && stored::ChannelColumn(n).integerDefault == n + 1 &&
             index.substr(0, 8) == "Channel " && index[8] == digit &&
             index.substr(9) == " Corresponding Time" &&
             stored::ChannelCorrespondingTime(n).integerDefault == n &&
             window.substr(0, 19) == "Corresponding Time " && window[19] == digit &&
             window.size() == 20;
    }
    return ok;
}
static_assert(NamedEntriesMatch(), "the named entries must point at their rows of the table");

// A mismatch is a fault in the calling code, not in the stored data, so it throws instead of
// falling back to a default.
void RequireType(const StoredValue& value, StoredType type) {
    if (value.type != type)
        throw std::logic_error("The stored value \"" + std::string(value.name) +
                               "\" is read with the wrong type");
}

} // namespace

// Linear search in table order; the first entry whose key and name both match is returned.
const StoredValue* FindStoredValue(std::string_view key, std::string_view name) {
    for (const auto& value : kStoredValues)
        if (SameKeyPath(value.key, key) && SameValueName(value.name, name))
            return &value;
    return nullptr;
}

std::int32_t ReadStored(TRegTools& regs, const StoredValue& value) {
    // These entries keep 0 as integerDefault, which is no usable default, so they must be read
    // through the overload that takes the current value.
    if (value.rule == DefaultRule::CurrentWindowValue)
        throw std::logic_error("The stored value \"" + std::string(value.name) +
                               "\" needs the window's current value as its default");
    return ReadStored(regs, value, value.integerDefault);
}

std::int32_t ReadStored(TRegTools& regs, const StoredValue& value, std::int32_t currentValue) {
    RequireType(value, StoredType::Integer);
    // currentValue is ignored for Fixed entries: reading WindowTop with currentValue 500 still
    // defaults to 0.
    const std::int32_t def =
        value.rule == DefaultRule::CurrentWindowValue ? currentValue : value.integerDefault;
    return regs.ReadInteger(value.key, value.name, def);
}

void WriteStored(TRegTools& regs, const StoredValue& value, std::int32_t number) {
    RequireType(value, StoredType::Integer);
    regs.WriteInteger(value.key, value.name, number);
}

std::string ReadStoredText(TRegTools& regs, const StoredValue& value) {
    RequireType(value, StoredType::Text);
    try {
        return regs.ReadString(value.key, value.name, value.textDefault);
    } catch (const RegistryTypeError&) {
        // A wrong type never reaches the operator: it is handled like a
        // missing value.
        if (!value.textDefault.empty())
            regs.WriteString(value.key, value.name, value.textDefault);
        return std::string(value.textDefault);
    }
}

void WriteStoredText(TRegTools& regs, const StoredValue& value, std::string_view text) {
    RequireType(value, StoredType::Text);
    regs.WriteString(value.key, value.name, text);
}

std::array<std::int32_t, kChannelCount> ReadChannelColumns(TRegTools& regs) {
    std::array<std::int32_t, kChannelCount> columns{};
    for (int n = 0; n < kChannelCount; ++n)
        columns[n] = ReadStored(regs, stored::ChannelColumn(n));
    return columns;
}

CorrespondingTimes ReadCorrespondingTimes(TRegTools& regs) {
    CorrespondingTimes times;
    for (int n = 0; n < kChannelCount; ++n) {
        const std::int32_t index = ReadStored(regs, stored::ChannelCorrespondingTime(n));
        // Bounds the index because the channel table indexes by it. Channel 4 with a stored 12 or
        // -1 gets 4, and the stored value itself is not changed here.
        times.channelIndex[n] = index >= 0 && index < kChannelCount ? index : n;
    }
    for (int k = 0; k < kChannelCount; ++k)
        times.window[k] = ReadStored(regs, stored::CorrespondingTime(k));
    return times;
}

void LoadChannelSettings(TRegTools& regs, ChannelTable& table) {
    // The copies below assume the table's arrays hold exactly kChannelCount entries.
    static_assert(kChannelCount == kChannels);
    const auto columns = ReadChannelColumns(regs);
    // Copied before the times are read, so a throw from the later reads leaves these columns in
    // the table.
    std::copy(columns.begin(), columns.end(), table.ChannelColumn.begin());
    const CorrespondingTimes times = ReadCorrespondingTimes(regs);
    std::copy(times.channelIndex.begin(), times.channelIndex.end(),
              table.ChannelCorrespondingTime.begin());
    std::copy(times.window.begin(), times.window.end(), table.CorrespondingTime.begin());
}

void WriteChannelSettings(TRegTools& regs, const std::array<std::int32_t, kChannelCount>& columns,
                          const CorrespondingTimes& times) {
    for (int n = 0; n < kChannelCount; ++n)
        WriteStored(regs, stored::ChannelColumn(n), columns[n]);
    for (int n = 0; n < kChannelCount; ++n)
        WriteStored(regs, stored::ChannelCorrespondingTime(n), times.channelIndex[n]);
    for (int k = 0; k < kChannelCount; ++k)
        WriteStored(regs, stored::CorrespondingTime(k), times.window[k]);
}

WindowGeometry ReadWindowGeometry(TRegTools& regs, const WindowGeometry& current) {
    WindowGeometry geometry;
    // Top and left keep their fixed default 0. Only width, height and state fall back to the
    // window's current values.
    geometry.top = ReadStored(regs, stored::WindowTop);
    geometry.left = ReadStored(regs, stored::WindowLeft);
    geometry.width = ReadStored(regs, stored::WindowWidth, current.width);
    geometry.height = ReadStored(regs, stored::WindowHeight, current.height);
    geometry.state = ReadStored(regs, stored::WindowState, current.state);
    return geometry;
}

void WriteWindowGeometry(TRegTools& regs, const WindowGeometry& geometry) {
    WriteStored(regs, stored::WindowState, geometry.state);
    WriteStored(regs, stored::WindowTop, geometry.top);
    WriteStored(regs, stored::WindowLeft, geometry.left);
    WriteStored(regs, stored::WindowWidth, geometry.width);
    WriteStored(regs, stored::WindowHeight, geometry.height);
}

} // namespace tessaly
