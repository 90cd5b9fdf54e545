// One XML part of an .xlsx workbook parsed as a stream with expat: elements
// and their attributes are handed to the reader of that part as they come,
// with the text of the elements it asks for, so that no part is ever held as
// a document tree. A workbook has no use for document types or entities, so
// a part that declares any is refused before expat expands anything, and
// nesting deeper than any workbook goes is refused too.
// Not part of the public interface: the reader's own translation unit alone
// includes it.
#pragma once

#include "core/xls/xls_file.h"
#include "core/xlsx/xlsx_zip_parts.h"

// The system's expat is built with document type support, and declares its
// guards against entity expansion only when told so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly::xlsx {

// Workbook parts nest a dozen elements deep; this is far past any of them
// and far below what could exhaust a stack.
inline constexpr int kMaxXmlDepth = 256;
// One text of a cell or a shared string: a cell holds 32,767 characters, at
// most three bytes each in UTF-8.
inline constexpr std::size_t kMaxTextBytes = 1 << 20;

// The name without its namespace prefix: "x:row" is "row".
inline std::string_view LocalName(const char* name) {
    const std::string_view n(name);
    const std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The value of the attribute of that local name, or nullptr.
inline const char* Attribute(const char** attributes, std::string_view local) {
    for (const char** a = attributes; a[0] != nullptr; a += 2)
        if (LocalName(a[0]) == local)
            return a[1];
    return nullptr;
}

class XmlPartReader {
public:
    XmlPartReader() = default;
    XmlPartReader(const XmlPartReader&) = delete;
    XmlPartReader& operator=(const XmlPartReader&) = delete;
    virtual ~XmlPartReader() = default;

    // Parses part `part` of `zip`. Throws XlsError with the reason; what the
    // handlers throw comes out as it is.
    void parse(ZipParts& zip, const std::string& part);

    // The same in steps, for a reader that hands the parser only some of the
    // part's bytes: begin, then feed any number of times, the last with
    // `last` set.
    void begin(const std::string& path, const std::string& part);
    void feed(const char* data, std::size_t size, bool last);

    // Parses `content`, a piece of the body of some element `depth` deep,
    // as the content of an element of its own (handed to start and end like
    // any other), so that elements nest as deep as in the whole part.
    void parseContent(std::string_view content, int depth);

    // Elements open at the moment: those of the bytes fed so far that expat
    // has reported.
    int depth() const { return depth_; }

protected:
    virtual void start(std::string_view name, const char** attributes) = 0;
    virtual void end(std::string_view name) = 0;

    // While true, the characters of the document are appended to text_.
    bool collecting_ = false;
    std::string text_;

private:
    struct ParserFree {
        void operator()(XML_Parser p) const { XML_ParserFree(p); }
    };
    // Stops the parser with the reason, which parse() throws once expat has
    // returned: no exception ever passes through expat's own frames.
    void stop(std::exception_ptr reason);

    static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes);
    static void OnEnd(void* self, const XML_Char* name);
    static void OnText(void* self, const XML_Char* text, int length);
    static void OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int);
    static void OnEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*);

    void create(const char* encoding);

    std::unique_ptr<XML_ParserStruct, ParserFree> owned_;
    XML_Parser parser_ = nullptr;
    std::exception_ptr failure_;
    std::string where_; // "\"file\" is damaged: its part xl/..."
    int depth_ = 0;
};

inline void XmlPartReader::stop(std::exception_ptr reason) {
    if (!failure_)
        failure_ = std::move(reason);
    XML_StopParser(parser_, XML_FALSE);
}

inline void XmlPartReader::OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* r = static_cast<XmlPartReader*>(self);
    if (r->failure_)
        return;
    try {
        if (++r->depth_ > kMaxXmlDepth)
            throw XlsError(r->where_ + " nests elements more than " + std::to_string(kMaxXmlDepth) +
                           " deep.");
        r->start(LocalName(name), attributes);
    } catch (...) {
        r->stop(std::current_exception());
    }
}

inline void XmlPartReader::OnEnd(void* self, const XML_Char* name) {
    auto* r = static_cast<XmlPartReader*>(self);
    if (r->failure_)
        return;
    try {
        --r->depth_;
        r->end(LocalName(name));
    } catch (...) {
        r->stop(std::current_exception());
    }
}

inline void XmlPartReader::OnText(void* self, const XML_Char* text, int length) {
    auto* r = static_cast<XmlPartReader*>(self);
    if (r->failure_ || !r->collecting_)
        return;
    try {
        if (r->text_.size() + static_cast<std::size_t>(length) > kMaxTextBytes)
            throw XlsError(r->where_ + " holds a text of more than " +
                           std::to_string(kMaxTextBytes >> 20) +
                           " MB, longer than any cell holds.");
        r->text_.append(text, static_cast<std::size_t>(length));
    } catch (...) {
        r->stop(std::current_exception());
    }
}

inline void XmlPartReader::OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                     int) {
    auto* r = static_cast<XmlPartReader*>(self);
    if (!r->failure_)
        r->stop(std::make_exception_ptr(
            XlsError(r->where_ + " declares a document type, which no workbook does.")));
}

inline void XmlPartReader::OnEntity(void* self, const XML_Char*, int, const XML_Char*, int,
                                    const XML_Char*, const XML_Char*, const XML_Char*,
                                    const XML_Char*) {
    auto* r = static_cast<XmlPartReader*>(self);
    if (!r->failure_)
        r->stop(std::make_exception_ptr(
            XlsError(r->where_ + " declares entities, which no workbook does.")));
}

inline void XmlPartReader::create(const char* encoding) {
    depth_ = 0;
    failure_ = nullptr;
    collecting_ = false;
    text_.clear();
    owned_.reset(XML_ParserCreate(encoding));
    parser_ = owned_.get();
    if (parser_ == nullptr)
        throw XlsError("Could not open: there is not enough memory to read it.");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser_, OnText);
    XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
    XML_SetEntityDeclHandler(parser_, OnEntity);
    // Nothing outside the part is ever read, and should a declaration get
    // past the handlers above, its expansion stays bounded.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(parser_,
                                    [](XML_Parser, const XML_Char*, const XML_Char*,
                                       const XML_Char*,
                                       const XML_Char*) -> int { return XML_STATUS_ERROR; });
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser_, 10.0F);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser_, 1 << 20);
#endif
}

inline void XmlPartReader::begin(const std::string& path, const std::string& part) {
    where_ = Quoted(path) + " is damaged: its part " + part;
    try {
        create(nullptr);
    } catch (const XlsError&) {
        throw XlsError("Could not open " + Quoted(path) +
                       ": there is not enough memory to read it.");
    }
}

inline void XmlPartReader::feed(const char* data, std::size_t size, bool last) {
    if (XML_Parse(parser_, data, static_cast<int>(size), last ? XML_TRUE : XML_FALSE) ==
        XML_STATUS_OK)
        return;
    if (failure_)
        std::rethrow_exception(failure_);
    throw XlsError(where_ + " is no well-formed XML (line " +
                   std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                   XML_ErrorString(XML_GetErrorCode(parser_)) + ").");
}

inline void XmlPartReader::parse(ZipParts& zip, const std::string& part) {
    begin(zip.path(), part);
    zip.read(part, [&](const char* data, std::size_t size) { feed(data, size, false); });
    feed(nullptr, 0, true);
}

inline void XmlPartReader::parseContent(std::string_view content, int depth) {
    where_ = "a piece of a part";
    create("UTF-8");
    depth_ = depth - 1;
    constexpr std::string_view kOpen = "<content>";
    constexpr std::string_view kClose = "</content>";
    feed(kOpen.data(), kOpen.size(), false);
    for (std::size_t at = 0; at < content.size(); at += 1U << 30) {
        const std::string_view piece = content.substr(at, 1U << 30);
        feed(piece.data(), piece.size(), false);
    }
    feed(kClose.data(), kClose.size(), true);
}

} // namespace tessaly::xlsx
