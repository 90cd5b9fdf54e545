// What the .xls writer and reader share: record types, little-endian access,
// libgsf set-up and references, text helpers. Not part of the public interface.
#pragma once

#include "tools/codepage.h"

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
    kShrFmla = 0x04BC,
    kArray = 0x0221,
    kTable = 0x0236,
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
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = DecodeUtf8(text, i);
        i += c.length;
        if (!c.valid()) {
            out.push_back(u'\uFFFD');
        } else if (c.cp >= 0x10000) {
            const char32_t above = c.cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (above >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (above & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c.cp));
        }
    }
}

} // namespace tessaly::xls
