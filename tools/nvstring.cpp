/*
 * Provides NVString's text, time, address and system helpers and its reading of text files. Times
 * are integers in ten-thousandths of a second: TimeOfDay produces them, and FormatTimeEx renders
 * them with regional separators, blank or zero padding and a fixed width. A text file goes through
 * LoadFromFile, which reads the raw bytes, then DecodeTextFile, which picks the encoding by byte
 * order mark and ends every line with CR LF, then TextLines, which splits on those endings.
 * Interface addresses come from the system unless a source is installed with
 * SetInterfaceAddressSource.
 */
#include "tools/nvstring.h"

#include "tools/codepage.h"
#include "tools/files.h"
#include "tools/message_box.h"
#include "tools/regional.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

namespace tessaly {

namespace {

// Widths count characters, and a regional separator may take more than one
// byte in UTF-8, so lengths are counted in code points.
std::size_t CharCount(std::string_view s) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte separator
    // counts as one character.
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

// The last `count` characters of s.
std::string LastChars(const std::string& s, std::size_t count) {
    std::size_t have = CharCount(s);
    std::size_t pos = 0;
    // Steps pos forward one whole character at a time, skipping its continuation bytes, until only
    // count characters remain after it. A string already short enough is returned whole.
    while (have > count && pos < s.size()) {
        ++pos;
        while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80)
            ++pos;
        --have;
    }
    return s.substr(pos);
}

// Every call here passes a nonnegative value, so d % 10 is its last decimal digit: Digit(754) is
// '4'.
char Digit(std::int64_t d) {
    return static_cast<char>('0' + d % 10);
}

// Signed decimal number, the whole text; nothing for anything else.
std::optional<std::int64_t> DecimalNumber(std::string_view text) {
    // from_chars accepts no plus sign, so one is removed first. "+12" gives 12, while "12a" and ""
    // give nothing.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

InterfaceAddressSource& AddressSource() {
    static InterfaceAddressSource source;
    return source;
}

// Keeps only IPv4 entries whose address could be printed. A failing getifaddrs gives an empty
// list, for which BroadcastAddressOf returns its loopback text.
std::vector<InterfaceAddress> SystemInterfaceAddresses() {
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr)
            continue;
        InterfaceAddress entry;
        entry.interfaceName = it->ifa_name != nullptr ? it->ifa_name : "";
        entry.address = text;
        entry.up = (it->ifa_flags & IFF_UP) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        result.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return result;
}

// Value of one os-release variable: quotes removed, backslash escapes resolved.
std::string OsReleaseValue(std::string_view raw) {
    // Trailing blanks and a CR left by a CR LF file are trimmed before the quotes are checked.
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
        raw.remove_suffix(1);
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') &&
        raw.back() == raw.front()) {
        const bool doubleQuoted = raw.front() == '"';
        raw = raw.substr(1, raw.size() - 2);
        // Single quotes keep the text literally. Inside double quotes a backslash makes the next
        // character literal, so a\"b gives a"b; a lone backslash at the end is kept.
        if (!doubleQuoted)
            return std::string(raw);
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size())
                ++i;
            value.push_back(raw[i]);
        }
        return value;
    }
    return std::string(raw);
}

} // namespace

std::string NVString::FormatTimeEx(std::int32_t t, int decimals, bool leadingZeros,
                                   std::string_view decimalSeparator,
                                   std::string_view timeSeparator, int width) {
    // Widened to 64 bits so that negating INT32_MIN cannot overflow; the sign is added back at the
    // end.
    const std::int64_t T = t < 0 ? -static_cast<std::int64_t>(t) : t;
    std::string s;
    // Zero with automatic decimals and no width is just "0"; every other case runs through the
    // full layout.
    if (t == 0 && decimals < 0 && width <= 0) {
        s = "0";
    } else {
        // Automatic decimals keep the places down to the last nonzero digit. T = 1234500 has T %
        // 10 and T % 100 equal to 0 but T % 1000 = 500, so it gets two decimals.
        if (decimals < 0) {
            if (T % 10 != 0)
                decimals = 4;
            else if (T % 100 != 0)
                decimals = 3;
            else if (T % 1000 != 0)
                decimals = 2;
            else if (T % 10000 != 0)
                decimals = 1;
            else
                decimals = 0;
        }
        if (decimals > 4)
            decimals = 4;

        // The units digit of the seconds comes first, then the fraction: with three decimals, T =
        // 754321 gives "5.432".
        s.push_back(Digit(T / 10000));
        if (decimals > 0) {
            s.append(decimalSeparator);
            s.push_back(Digit(T / 1000));
            if (decimals > 1)
                s.push_back(Digit(T / 100));
            if (decimals > 2)
                s.push_back(Digit(T / 10));
            if (decimals > 3)
                s.push_back(Digit(T));
        }

        // shorter() asks whether the text is still narrower than the width; with no width it is
        // never true, so only the time's own size adds places.
        const auto w = static_cast<std::size_t>(width > 0 ? width : 0);
        const auto shorter = [&] { return CharCount(s) < w; };
        // Each further place is written in front, and only while the one
        // before it was; a place below the time's size stays blank unless
        // leading zeros are asked for.
        if (T >= 100000 || shorter()) {
            // Continuing with T = 754321, the tens of seconds are (75 % 60) / 10 = 1, giving
            // "15.432". T >= 600000 then adds minute 1 with its separator, giving "1:15.432". T is
            // below 6000000, so without a width the layout stops there.
            s.insert(0, 1, T >= 100000 || leadingZeros ? Digit((T / 10000 % 60) / 10) : ' ');
            if (T >= 600000 || shorter()) {
                const std::int64_t m = T / 600000 % 60;
                if (T >= 600000 || leadingZeros)
                    s.insert(0, std::string(1, Digit(m)) + std::string(timeSeparator));
                else
                    s.insert(0, w - CharCount(s) == 1 ? 1 : 2, ' ');
                if (T >= 6000000 || shorter()) {
                    s.insert(0, 1, T >= 6000000 || leadingZeros ? Digit(m / 10) : ' ');
                    if (T >= 36000000 || shorter()) {
                        if (T >= 36000000 || leadingZeros)
                            s.insert(0, std::string(1, Digit(T / 36000000)) +
                                            std::string(timeSeparator));
                        else
                            s.insert(0, w - CharCount(s) == 1 ? 1 : 2, ' ');
                        // Everything above the units digit of the hours is written as one number:
                        // 125 hours puts "12" here in front of the "5:" already in place.
                        if (T >= 360000000 || shorter()) {
                            if (T >= 360000000 || leadingZeros)
                                s.insert(0, std::to_string(T / 360000000));
                            else
                                s.insert(0, 1, ' ');
                        }
                    }
                }
            }
        }

        // The text then fits the width exactly. A longer text keeps its last w characters, losing
        // its high places, and a shorter one is padded with blanks in front.
        if (w > 0) {
            const std::size_t have = CharCount(s);
            if (have > w)
                s = LastChars(s, w);
            else if (have < w)
                s.insert(0, w - have, ' ');
        }
    }

    // With a width, the minus replaces a leading blank or zero so the width holds. Without a width
    // it is put in front.
    if (t < 0) {
        if (width > 0) {
            if (!s.empty() && (s.front() == ' ' || s.front() == '0'))
                s.front() = '-';
        } else {
            s.insert(0, 1, '-');
        }
    }
    return s;
}

// Takes both separators from the current regional settings and never uses leading zeros.
std::string NVString::FormatTime(std::int32_t t, int decimals, int width) {
    const Regional& regional = CurrentRegional();
    return FormatTimeEx(t, decimals, false, regional.decimalSeparator, regional.timeSeparator,
                        width);
}

std::int32_t NVString::TimeOfDay() {
    // The log stamps every line with the time of day; converting the clock to
    // local time once per second keeps that cheap.
    struct Cache {
        std::time_t second = -1;
        std::int32_t secondOfDay = 0;
    };
    // thread_local gives each thread its own cache without locking, and localtime_r runs only when
    // the second changes.
    thread_local Cache cache;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != cache.second) {
        std::tm local{};
        ::localtime_r(&now.tv_sec, &local);
        cache.second = now.tv_sec;
        // Seconds are clamped to 59, so a leap second cannot give a 60th. 13:05:07 gives
        // 13*36000000 + 5*600000 + 7*10000 = 471070000.
        cache.secondOfDay =
            local.tm_hour * 36000000 + local.tm_min * 600000 + std::min(local.tm_sec, 59) * 10000;
    }
    // Nanoseconds divided by 10000000 are hundredths, and times 100 they become units. The result
    // therefore resolves hundredths, and its last two digits are zero.
    return cache.secondOfDay + static_cast<std::int32_t>(now.tv_nsec / 10000000) * 100;
}

std::string NVString::IntToText(std::int32_t n, int width, bool zeroFill) {
    if (width <= 0)
        return std::to_string(n);
    const std::int64_t value = n;
    std::string s;
    // Zero fill pads the absolute value and writes the minus over the first place: n = -5 in width
    // 3 gives "005", then "-05". Without zero fill, zero shows as a blank.
    if (zeroFill)
        s = std::to_string(value < 0 ? -value : value);
    else
        s = n == 0 ? std::string(" ") : std::to_string(value);
    const auto w = static_cast<std::size_t>(width);
    if (s.size() < w)
        s.insert(0, w - s.size(), zeroFill ? '0' : ' ');
    else if (s.size() > w)
        s.erase(0, s.size() - w);
    if (zeroFill && n < 0)
        s.front() = '-';
    return s;
}

// Fields count from 1, and any n of 1 or less gives the first field. FieldOf("a.b.c", 3, ".")
// gives "c", and a field past the last gives an empty text.
std::string NVString::FieldOf(std::string_view text, int n, std::string_view delimiter) {
    // An empty delimiter occurs nowhere: the text is one field.
    if (delimiter.empty())
        return n <= 1 ? std::string(text) : std::string();
    for (int i = 1; i < n; ++i) {
        const auto pos = text.find(delimiter);
        if (pos == std::string_view::npos)
            return {};
        text.remove_prefix(pos + delimiter.size());
    }
    return std::string(text.substr(0, text.find(delimiter)));
}

std::string NVString::BroadcastAddress() {
    return BroadcastAddressOf(LocalInterfaceAddresses());
}

std::string NVString::BroadcastAddressOf(const std::vector<InterfaceAddress>& addresses) {
    // The loopback interface comes first in the list; a broadcast in its net
    // would reach no other host, so the first interface that is up and not
    // the loopback is taken.
    const InterfaceAddress* chosen = nullptr;
    for (const auto& entry : addresses) {
        if (entry.up && !entry.loopback) {
            chosen = &entry;
            break;
        }
    }
    if (chosen == nullptr)
        return "127.0.0.1";
    // A missing or non-numeric field, or one beyond the int32 range, takes the fallback: 10 for
    // the first field, 0 for the others.
    const auto part = [&](int field, std::int32_t fallback) {
        const auto number = DecimalNumber(FieldOf(chosen->address, field, "."));
        if (!number || *number < INT32_MIN || *number > INT32_MAX)
            return fallback;
        return static_cast<std::int32_t>(*number);
    };
    return IntToText(part(1, 10), 3, true) + "." + IntToText(part(2, 0), 3, true) + "." +
           IntToText(part(3, 0), 3, true) + ".255";
}

std::vector<InterfaceAddress> NVString::LocalInterfaceAddresses() {
    // An installed source answers instead of the system, whatever it returns.
    if (const auto& source = AddressSource())
        return source();
    return SystemInterfaceAddresses();
}

InterfaceAddressSource NVString::SetInterfaceAddressSource(InterfaceAddressSource source) {
    InterfaceAddressSource former = std::move(AddressSource());
    AddressSource() = std::move(source);
    return former;
}

std::optional<std::string> NVString::PlainDottedAddress(std::string_view text) {
    std::string plain;
    for (int part = 0; part < 4; ++part) {
        const auto dot = text.find('.');
        const std::string_view digits = part < 3 ? text.substr(0, dot) : text;
        if ((part < 3 && dot == std::string_view::npos) || digits.empty() || digits.size() > 3)
            return std::nullopt;
        int value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return std::nullopt;
        if (part > 0)
            plain.push_back('.');
        plain += std::to_string(value);
        if (part < 3)
            text.remove_prefix(dot + 1);
    }
    return plain;
}

std::string NVString::GetTempFolder() {
    // TMPDIR is used only when it is absolute and names an existing folder. A trailing slash is
    // dropped unless the folder is the root itself.
    if (const char* env = std::getenv("TMPDIR"); env != nullptr && env[0] == '/') {
        std::string folder = env;
        if (IsFolder(folder)) {
            if (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            return folder;
        }
    }
    // Otherwise a tmp folder under the root is used. It is returned only when MakeFolders reports
    // success, and the result is empty when that fails or the root is not a folder.
    const std::string windows = GetWindowsFolder();
    if (windows.empty())
        return {};
    const std::string fallback = JoinPath(windows, "tmp");
    return MakeFolders(fallback, 0777) ? fallback : std::string();
}

std::string NVString::GetWindowsFolder() {
    return IsFolder("/") ? "/" : std::string();
}

std::string NVString::FileVersionText(const std::string& path) {
    const std::string own = ProgramFilePath();
    if (path.empty() || own.empty())
        return {};
    struct stat a {};
    struct stat b {};
    if (::stat(path.c_str(), &a) != 0 || ::stat(own.c_str(), &b) != 0)
        return {};
    // Comparing device and inode gives the build version only for the running program's own file,
    // whatever path names it.
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return {};
    return TESSALY_VERSION;
}

std::string NVString::TitleWithVersion(const std::string& title) {
    const std::string version = FileVersionText(ProgramFilePath());
    return version.empty() ? title : title + " V" + version;
}

std::string NVString::ProgramFilePath() {
    char buffer[PATH_MAX + 1];
    // readlink writes no terminating NUL and returns the length, so the string is built from n
    // bytes. A result of 0 or an error gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string NVString::ProgramFileName() {
    const std::string path = ProgramFilePath();
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
    // returned.
    return path.substr(path.find_last_of('/') + 1);
}

bool NVString::IsWow64() {
    // A 64-bit build always reports true; a 32-bit build asks the kernel for its machine name.
    if constexpr (sizeof(void*) == 8)
        return true;
    utsname name{};
    if (::uname(&name) != 0)
        return false;
    const std::string_view machine = name.machine;
    return machine.find("64") != std::string_view::npos || machine == "s390x";
}

std::string NVString::OperatingSystemName() {
    // The first file that opens is used; with neither, the name is built from no variables at all.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            return OperatingSystemNameOf(text.str(), IsWow64());
        }
    }
    return OperatingSystemNameOf({}, IsWow64());
}

std::string NVString::OperatingSystemNameOf(std::string_view osRelease, bool is64Bit) {
    std::string name;
    std::string version;
    std::string versionId;
    while (!osRelease.empty()) {
        const auto end = osRelease.find('\n');
        std::string_view line = osRelease.substr(0, end);
        // A last line without a newline is still read, because the remaining text is consumed
        // whole.
        osRelease.remove_prefix(end == std::string_view::npos ? osRelease.size() : end + 1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        // A key that occurs twice takes its last value.
        if (key == "NAME")
            name = OsReleaseValue(line.substr(eq + 1));
        else if (key == "VERSION")
            version = OsReleaseValue(line.substr(eq + 1));
        else if (key == "VERSION_ID")
            versionId = OsReleaseValue(line.substr(eq + 1));
    }
    if (name.empty())
        name = "Linux"; // what os-release itself assumes without a NAME
    // VERSION wins over VERSION_ID. NAME="Example OS" with only VERSION_ID=12 gives "Example OS 12
    // 64 Bit".
    if (version.empty())
        version = versionId;
    std::string text = name;
    if (!version.empty())
        text += " " + version;
    return text + (is64Bit ? " 64 Bit" : " 32 Bit");
}

std::int64_t NVString::FileSize(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
    // A missing or unreadable file, or one that is not a regular file, counts as size 0.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok ? static_cast<std::int64_t>(st.st_size) : 0;
}

int NVString::ShowMessageBox(const std::string& text, const std::string& caption, int flags) {
    return tessaly::ShowMessageBox(text, caption, flags);
}

// ------------------------------------------------------------------ text files

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 up to the first NUL. A byte that starts no valid sequence (overlong
// forms and surrogates included) becomes U+FFFD, so the result is always
// valid UTF-8.
std::string Utf8UpToNul(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] != '\0') {
        const Utf8Char c = DecodeUtf8(bytes, i);
        // A byte that starts no valid sequence adds U+FFFD, and reading continues after the length
        // DecodeUtf8 reports.
        AppendUtf8(out, c.valid() ? c.cp : kReplacement);
        i += c.length;
    }
    return out;
}

// UTF-16 up to the first NUL; an unpaired surrogate becomes U+FFFD and an odd
// last byte is dropped.
std::string Utf16UpToNul(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        // Two bytes make one code unit in the order the byte order mark chose.
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? static_cast<char32_t>((a << 8) | b)
                         : static_cast<char32_t>((b << 8) | a);
    };
    std::size_t i = 0;
    while (i + 1 < bytes.size()) {
        const char32_t u = unit(i);
        i += 2;
        if (u == 0)
            break;
        // A high surrogate followed by a low one is combined: D83D then DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. Otherwise the lone surrogate becomes U+FFFD, and the following
        // unit is read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            const char32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
    }
    return out;
}

std::string Cp1252UpToNul(std::string_view bytes) {
    // Bytes without a byte order mark are cut at the first NUL and converted by Cp1252ToUtf8.
    return Cp1252ToUtf8(bytes.substr(0, bytes.find('\0')));
}

bool StartsWith(std::string_view bytes, std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
}

} // namespace

std::string NVString::DecodeTextFile(std::string_view bytes) {
    std::string text;
    // The marks are tried in order: UTF-16 little endian, UTF-16 big endian, UTF-8; each mark is
    // removed before decoding.
    if (StartsWith(bytes, "\xFF\xFE"))
        text = Utf16UpToNul(bytes.substr(2), false);
    else if (StartsWith(bytes, "\xFE\xFF"))
        text = Utf16UpToNul(bytes.substr(2), true);
    else if (StartsWith(bytes, "\xEF\xBB\xBF"))
        text = Utf8UpToNul(bytes.substr(3));
    else
        text = Cp1252UpToNul(bytes);

    // Every line gets CR LF, whichever ending it had; a last line without an
    // ending still counts.
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        out.append(text, start, i - start);
        out += "\r\n";
        // CR LF counts as one ending, and a lone CR or LF as one each. "a\rb\n\r\nc" becomes
        // "a\r\nb\r\n\r\nc\r\n", keeping the empty line.
        i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        start = i;
    }
    if (start < text.size()) {
        out.append(text, start, std::string::npos);
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> NVString::TextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final CR LF starts no extra empty line, and an empty text gives no lines. A decoded file
    // of n lines thus gives n entries, which ApplyLanguage compares with a slice's end.
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string NVString::LoadFromFile(const std::string& FileName) {
    const auto fail = [&](const char* what) {
        // errno is read when fail runs, so the error describes the call that just failed; the
        // message names the operation and the file.
        throw std::system_error(errno, std::generic_category(),
                                std::string(what) + " \"" + FileName + "\"");
    };
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("Cannot open file");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A read interrupted by a signal is simply repeated.
            if (errno == EINTR)
                continue;
            // close may change errno, so the read error is saved and restored before it is
            // reported.
            const int error = errno;
            ::close(fd);
            errno = error;
            fail("Cannot read file");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The whole file is read before decoding, since the byte order mark and the NUL cut-off apply
    // to the text as a whole.
    return DecodeTextFile(bytes);
}

} // namespace tessaly
