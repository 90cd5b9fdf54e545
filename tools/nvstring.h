// Small helpers shared by the windows: text forms of times and numbers, the
// local broadcast address, the program's version and file names, the system's
// name for the log header, text files from Windows machines, and a way to the
// one message-box routine. Most are plain functions of their arguments and the
// system; the state they keep is the source of interface addresses, which
// SetInterfaceAddressSource replaces for the whole process (tests do), and,
// per thread, the last second TimeOfDay converted to local time. FormatTime
// follows the current regional settings (regional.h), and GetTempFolder may
// create the system's temporary folder when it is missing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// One IPv4 address of a network interface, as the network stack lists it.
struct InterfaceAddress {
    std::string interfaceName;
    std::string address; // dotted IPv4 text
    bool up = false;
    bool loopback = false;
};

using InterfaceAddressSource = std::function<std::vector<InterfaceAddress>()>;

class NVString {
public:
    // Text of a time t in 1/10000 s: decimals < 0 chooses as many as the time
    // needs (at most 4), width > 0 cuts or pads the text to that many characters.
    static std::string FormatTimeEx(std::int32_t t, int decimals, bool leadingZeros,
                                    std::string_view decimalSeparator,
                                    std::string_view timeSeparator, int width);

    // FormatTimeEx with the user's regional separators and no leading zeros.
    static std::string FormatTime(std::int32_t t, int decimals, int width);

    // The local time of day in 1/10000 s, to the hundredth of a second.
    static std::int32_t TimeOfDay();

    // Decimal text of n; with width > 0 filled in front (with "0" or blanks)
    // and cut to its last width characters.
    static std::string IntToText(std::int32_t n, int width, bool zeroFill);

    // Field n (counted from 1; 0 counts as 1) of a text split at delimiter;
    // empty beyond the last field.
    static std::string FieldOf(std::string_view text, int n, std::string_view delimiter);

    // The UDP broadcast text "aaa.bbb.ccc.255" of the first IPv4 address of an
    // interface that is up and not the loopback; "127.0.0.1" when there is none.
    static std::string BroadcastAddress();
    static std::string BroadcastAddressOf(const std::vector<InterfaceAddress>& addresses);

    // The IPv4 addresses of this host, in the order the network stack lists
    // them. A replaced source (tests) is used instead of the system's.
    static std::vector<InterfaceAddress> LocalInterfaceAddresses();
    static InterfaceAddressSource SetInterfaceAddressSource(InterfaceAddressSource source);

    // Reads a dotted IPv4 text whose parts are decimal numbers, leading zeros
    // included ("010.000.000.255" is 10.0.0.255, never octal), and returns the
    // plain form; nothing when the text is not such an address.
    static std::optional<std::string> PlainDottedAddress(std::string_view text);

    // $TMPDIR when it names an existing folder (absolute path), otherwise the
    // system's temporary folder; no trailing "/"; empty when there is none.
    static std::string GetTempFolder();
    // The root of the system's own files ("/"), where its "tmp" folder lives.
    static std::string GetWindowsFolder();

    // Version text of a program file: this program's compiled-in version for
    // its own file, empty for any other file (no version resources here).
    static std::string FileVersionText(const std::string& path);
    // title + " V" + this program's version, or the title alone without one.
    static std::string TitleWithVersion(const std::string& title);

    // Full path of the running program file, and its name without the folder.
    static std::string ProgramFilePath();
    static std::string ProgramFileName();

    // Whether the operating system runs 64-bit code.
    static bool IsWow64();
    // "<distribution> <version> 64 Bit" (or " 32 Bit") from os-release.
    static std::string OperatingSystemName();
    // The same from the text of an os-release file, for a given bitness.
    static std::string OperatingSystemNameOf(std::string_view osRelease, bool is64Bit);

    // Size of a file in bytes; 0 when it cannot be opened or is no file.
    static std::int64_t FileSize(const std::string& path);

    // Forwards to the program's one message-box routine (message_box.h).
    static int ShowMessageBox(const std::string& text, const std::string& caption, int flags);

    // A text file as UTF-8, every line followed by CR LF. The byte-order mark
    // decides the encoding: FF FE UTF-16 little-endian, FE FF UTF-16 big-endian,
    // EF BB BF UTF-8; without one the file is Windows-1252, the code page of
    // the Windows machines such files come from. Lines end with CR LF, a lone
    // CR or a lone LF; an ending at the very end adds no empty line; a NUL
    // character ends the text. Raises std::system_error when the file cannot
    // be opened or read.
    static std::string LoadFromFile(const std::string& FileName);
    // The decoding step of LoadFromFile, on the bytes of a whole file.
    static std::string DecodeTextFile(std::string_view bytes);
    // The lines of a text as LoadFromFile returns it (endings removed).
    static std::vector<std::string> TextLines(std::string_view text);
};

} // namespace tessaly
