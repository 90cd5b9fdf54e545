// What the .xls writer and reader share: record types, little-endian access,
// libgsf set-up and references, text helpers. Not part of the public interface.
#pragma once

#include <gsf/gsf-utils.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tessaly::xls {

// Record types of the BIFF8 stream.
enum : std::uint16_t {
    kEof = 0x000A,
    kPrecision = 0x000E,
    kDateMode = 0x0022,
    kWindow1 = 0x003D,
    kContinue = 0x003C,
    kBackup = 0x0040,
    kCodePage = 0x0042,
    kDefColWidth = 0x0055,
    kColInfo = 0x007D,
    kWsBool = 0x0081,
    kBoundSheet = 0x0085,
    kHideObj = 0x008D,
    kMms = 0x00C1,
    kBookBool = 0x00DA,
    kXf = 0x00E0,
    kInterfaceHdr = 0x00E1,
    kInterfaceEnd = 0x00E2,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kDsf = 0x0161,
    kRefreshAll = 0x01B7,
    kFont = 0x0031,
    kFilePass = 0x002F,
    kFormula = 0x0006,
    kFormat = 0x041E,
    kString = 0x0207,
    kRString = 0x00D6,
    kMulRk = 0x00BD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kRk = 0x027E,
    kDimensions = 0x0200,
    kDefaultRowHeight = 0x0225,
    kWindow2 = 0x023E,
    kStyle = 0x0293,
    kBof = 0x0809,
};

// A record's data holds at most this many bytes in BIFF8; longer data goes on
// in CONTINUE records.
inline constexpr std::size_t kMaxRecordData = 8224;

inline std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void EnsureGsf() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Releases a GObject reference when the scope ends.
template <class T> class GRef {
public:
    explicit GRef(T* object = nullptr) : object_(object) {}
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    ~GRef() {
        if (object_ != nullptr)
            g_object_unref(object_);
    }
    T* get() const { return object_; }

private:
    T* object_;
};

// The message of a GError, which it frees.
inline std::string GErrorText(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

inline std::string Quoted(std::string_view text) {
    std::string q = "\"";
    q.append(text);
    q += '"';
    return q;
}

// Appends the UTF-16 code units of the UTF-8 `text`; a byte that begins no
// valid sequence becomes U+FFFD, so that any cell can be written.
inline void AppendUtf16(std::string_view text, std::u16string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        }
        bool valid = extra > 0 && i + static_cast<std::size_t>(extra) < n;
        if (valid) {
            for (int k = 1; k <= extra; ++k) {
                const unsigned b = p[i + static_cast<std::size_t>(k)];
                if ((b & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                cp = (cp << 6) | (b & 0x3F);
            }
        }
        if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
}

} // namespace tessaly::xls
