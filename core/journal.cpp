/*
 * Encodes workbook changes as a journal of framed, checksummed entries, and reads such journals
 * back to summarize them or to rebuild a workbook. JournalWriter::Head writes the session and base
 * entries, plus content entries holding every cell when there is no base file. The
 * WorkbookRecorder callbacks then add operations to one open entry in ops_, which closeEntry
 * frames into entries_ as a record or an edit, and Take hands those bytes to the owner. On
 * reading, EntryReader checks each frame's length and CRC-32C, and ReadHead parses the first two
 * entries. ApplyEntries then runs OpApplier over the rest and stops at the first entry that is
 * cut, damaged or of an unknown type. Numbers are LEB128-style varints, signed ones
 * zigzag-encoded, and the placement state after the head travels as masked differences.
 */
#include "core/journal.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tessaly {

namespace {

// Operations inside an entry.
enum Op : std::uint8_t {
    // Texts inside operations are written as their length plus one, and 0 means the entry's
    // previous text again (see putText and the text lambda in OpApplier::apply).
    kRowCells = 1,  // sheet, row, then (col, text) until col 0
    kClear = 2,     // sheet, row1, col1, row2, col2
    kSheetName = 3, // sheet, text
    kInsert = 4,    // sheet, count
    kDelete = 5,    // sheet, count
    kTitle = 6,     // sheet, col, text
    kWidth = 7,     // sheet, col, width
    kModified = 8,  // 0 or 1
    kState = 9,     // mask, then the changed values as differences
    kName = 10,     // the workbook's file name
};

// Entry types, the first byte of every entry.
constexpr char kSessionEntry = 'S';
// The session and base entries make up the head and must come first, in that order; content,
// record and edit entries may follow in any mix, and any other type ends the reading.
constexpr char kBaseEntry = 'B';
constexpr char kContentEntry = 'C';
constexpr char kRecordEntry = 'R';
constexpr char kEditEntry = 'E';

// A head's cells go in entries of about this size, so that no entry is large.
constexpr std::size_t kContentChunk = std::size_t{64} * 1024;
// No entry is larger: a length past it is damage, not a reason to allocate.
constexpr std::uint64_t kMaxEntry = 64ULL * 1024 * 1024;

// ---------------------------------------------------------------- CRC-32C

// Every record's entry is summed, so the sum must cost little beside placing
// the record: the processor's own CRC-32C instruction where it has one, else
// eight bytes a step from tables.
constexpr std::uint32_t kCrc32cPoly = 0x82F63B78U;

// Slicing-by-8 tables built at compile time: t[0] is the byte-at-a-time table, and t[s][i] is
// t[s-1][i] carried through one more zero byte, so eight lookups together consume eight input
// bytes.
struct CrcTables {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    constexpr CrcTables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1U) != 0 ? kCrc32cPoly ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::size_t s = 1; s < 8; ++s)
            for (std::size_t i = 0; i < 256; ++i)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFFU];
    }
};
constexpr CrcTables kCrc;

// The reflected CRC-32C with initial and final inversion; the main loop takes eight bytes a step
// through the sliced tables, and the byte loop finishes a tail of 0 to 7 bytes.
std::uint32_t Crc32cTables(const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFU;
    const auto& t = kCrc.t;
    while (n >= 8) {
        // Only the low four bytes mix with the 32-bit running sum; bytes 4 to 7 go straight to
        // t[3] down to t[0].
        const std::uint32_t lo = (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24) ^
                                 c;
        c = t[7][lo & 0xFFU] ^ t[6][(lo >> 8) & 0xFFU] ^ t[5][(lo >> 16) & 0xFFU] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = t[0][(c ^ *p++) & 0xFFU] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same sum through the SSE4.2 crc32 instruction, eight bytes a step, with memcpy reading each
// word without needing alignment. It must run only where kHasCrcInstruction is true.
__attribute__((target("sse4.2"))) std::uint32_t Crc32cInstruction(const unsigned char* p,
                                                                  std::size_t n) {
    std::uint64_t c = 0xFFFFFFFFU;
    while (n >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, 8);
        c = __builtin_ia32_crc32di(c, word);
        p += 8;
        n -= 8;
    }
    // The 64-bit instruction keeps the sum in the low 32 bits, so the narrowing loses nothing
    // before the byte steps.
    auto c32 = static_cast<std::uint32_t>(c);
    while (n-- > 0)
        c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32 ^ 0xFFFFFFFFU;
}

// Checked once at static initialization, so each Crc32 call costs only a branch.
const bool kHasCrcInstruction = __builtin_cpu_supports("sse4.2") != 0;
#endif

// Frame and EntryReader::next both go through this function, so the writer and the reader compare
// sums made by the same code.
std::uint32_t Crc32(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (kHasCrcInstruction)
        return Crc32cInstruction(p, bytes.size());
#endif
    return Crc32cTables(p, bytes.size());
}

// ---------------------------------------------------------------- writing

void PutVarint(std::string& out, std::uint64_t v) {
    if (v < 0x80) { // most numbers of a record: one byte
        out.push_back(static_cast<char>(v));
        return;
    }
    // Ten bytes hold any 64-bit value at seven bits a byte. Example: 300 is written as 0xAC, 0x02
    // (low seven bits 0x2C with the continuation bit set, then 300 >> 7 = 2).
    char bytes[10];
    std::size_t n = 0;
    while (v >= 0x80) {
        bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    bytes[n++] = static_cast<char>(v);
    out.append(bytes, n);
}

// Maps small magnitudes of either sign to small unsigned values: 0 to 0, -1 to 1, 1 to 2, -2 to 3.
// A delta of -1 therefore still takes one varint byte.
std::uint64_t ZigZag(std::int64_t v) {
    const std::uint64_t sign = v < 0 ? ~std::uint64_t{0} : 0;
    return (static_cast<std::uint64_t>(v) << 1) ^ sign;
}

// The inverse of ZigZag: the low bit decides whether the shifted value is inverted. Example: 3
// gives 1 ^ -1 = -2.
std::int64_t UnZigZag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void PutSigned(std::string& out, std::int64_t v) {
    PutVarint(out, ZigZag(v));
}

// Length-prefixed text as Reader::string reads it back; unlike putText it has no repeat marker,
// and only the head entries use it.
void PutString(std::string& out, std::string_view text) {
    PutVarint(out, text.size());
    out.append(text);
}

// Appends one entry: the varint payload length, the payload, then its CRC-32C as four
// little-endian bytes. EntryReader::next checks these three parts in the same order.
void Frame(std::string& out, std::string_view payload) {
    PutVarint(out, payload.size());
    out.append(payload);
    const std::uint32_t crc = Crc32(payload);
    const char sum[4] = {static_cast<char>(crc & 0xFFU), static_cast<char>((crc >> 8) & 0xFFU),
                         static_cast<char>((crc >> 16) & 0xFFU),
                         static_cast<char>((crc >> 24) & 0xFFU)};
    out.append(sum, 4);
}

// ---------------------------------------------------------------- reading

class Reader {
public:
    // Reads from a view it does not own. Any overrun or out-of-range value sets ok_ false and
    // jumps to the end, so every later read fails too and loops that test ok() or atEnd() stop;
    // callers read several fields and check ok() once.
    explicit Reader(std::string_view bytes) : p_(bytes) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ >= p_.size(); }
    std::size_t pos() const { return pos_; }

    std::uint64_t varint() {
        std::uint64_t v = 0;
        // At most ten groups of seven bits; a continuation bit still set in the tenth byte fails
        // the reader.
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= p_.size())
                return fail();
            const auto b = static_cast<unsigned char>(p_[pos_++]);
            v |= std::uint64_t{b & 0x7FU} << shift;
            if ((b & 0x80U) == 0)
                return v;
        }
        return fail();
    }
    std::int64_t signedVarint() { return UnZigZag(varint()); }
    // A whole number within [lo, hi]; anything else fails the reader.
    int number(std::int64_t lo, std::int64_t hi) {
        const std::uint64_t v = varint();
        // A negative lo counts as 0 because the value is unsigned. On failure lo is returned, so a
        // caller that goes on before checking ok() holds the low end of its range.
        if (!ok_ || v < static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 0)) ||
            v > static_cast<std::uint64_t>(hi)) {
            fail();
            return static_cast<int>(lo);
        }
        return static_cast<int>(v);
    }
    std::string_view bytes(std::uint64_t n) {
        // Compared with the remaining length instead of computing pos_ + n, so a huge n from
        // damaged input cannot wrap around; pos_ never exceeds the size, so the subtraction is
        // sound.
        if (n > p_.size() - pos_) {
            fail();
            return {};
        }
        const std::string_view s = p_.substr(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return s;
    }
    std::string_view string() { return bytes(varint()); }
    std::uint8_t byte() {
        if (pos_ >= p_.size()) {
            fail();
            return 0;
        }
        return static_cast<std::uint8_t>(p_[pos_++]);
    }
    // Returns 0 so that a failed varint() reads as zero to its caller.
    std::uint64_t fail() {
        ok_ = false;
        pos_ = p_.size();
        return 0;
    }

private:
    std::string_view p_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The entries of a journal, whole and in order; stops at the first that is
// cut or damaged.
class EntryReader {
public:
    // Without the magic prefix, pos_ is set one past the end; isJournal reports this, and next
    // returns false at once.
    explicit EntryReader(std::string_view bytes) : bytes_(bytes) {
        if (bytes_.substr(0, kJournalMagic.size()) == kJournalMagic)
            pos_ = kJournalMagic.size();
        else
            pos_ = bytes_.size() + 1; // not a journal
    }
    bool isJournal() const { return pos_ <= bytes_.size(); }

    // The next entry's payload; false at the end or at damage.
    bool next(std::string_view& payload) {
        // Each frame is parsed by a fresh Reader over the remaining bytes. pos_ moves only once
        // the length, body and sum are all present and the sum matches, so on failure it still
        // marks the end of the last whole entry.
        if (pos_ >= bytes_.size())
            return false;
        Reader r(bytes_.substr(pos_));
        const std::uint64_t size = r.varint();
        // A zero length counts as damage, which also guarantees callers that payload[0] exists;
        // kMaxEntry bounds what a corrupted length can claim.
        if (!r.ok() || size == 0 || size > kMaxEntry)
            return false;
        const std::string_view body = r.bytes(size);
        const std::string_view crc = r.bytes(4);
        if (!r.ok())
            return false;
        std::uint32_t stored = 0;
        for (int i = 0; i < 4; ++i)
            stored |= std::uint32_t{static_cast<unsigned char>(crc[static_cast<std::size_t>(i)])}
                      << (8 * i);
        if (stored != Crc32(body))
            return false;
        payload = body;
        pos_ += r.pos();
        return true;
    }
    // Clamped because pos_ is size() + 1 when the bytes are not a journal.
    std::size_t pos() const { return std::min(pos_, bytes_.size()); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t pos_;
};

// One sheet's name, headings and widths from the base entry; RestoreJournal lays them over the
// base file's sheets.
struct SheetMeta {
    std::string name;
    std::vector<std::pair<int, std::string>> titles;
    std::vector<std::pair<int, int>> widths;
};

// Everything the session and base entries decode to.
struct Head {
    JournalSession session;
    JournalBase base;
    std::vector<SheetMeta> sheets;
    PlacementState state;
    std::string workbookName;
    bool modified = false;
};

// Also the limit on how many sheets an insert may bring the workbook to during replay.
constexpr int kMaxSheets = 256;

// Skips the type byte. The pid and the start time were written as unsigned casts of int64, so the
// reverse cast restores negative values as well.
bool ReadSession(std::string_view payload, JournalSession& s) {
    Reader r(payload.substr(1));
    s.pid = static_cast<std::int64_t>(r.varint());
    s.startMs = static_cast<std::int64_t>(r.varint());
    s.host = std::string(r.string());
    s.version = std::string(r.string());
    return r.ok();
}

PlacementState ReadFullState(Reader& r) {
    PlacementState s;
    // Row numbers here may be as high as kMaxRow + 1.
    s.tableRow = r.number(1, kMaxRow + 1);
    s.dataRow = r.number(1, kMaxRow + 1);
    // Each group's time is a zigzag varint clamped into int, so an oversized value from damage
    // cannot overflow the cast.
    for (auto& t : s.groupRowTime)
        t = static_cast<int>(std::clamp<std::int64_t>(
            r.signedVarint(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return s;
}

void PutFullState(std::string& out, const PlacementState& s) {
    PutVarint(out, static_cast<std::uint64_t>(s.tableRow));
    PutVarint(out, static_cast<std::uint64_t>(s.dataRow));
    for (const int t : s.groupRowTime)
        PutSigned(out, t);
}

// The fields must come in the order Head writes them. Title and width counts per sheet are bounded
// by kMaxCol, widths by 0xFFFF, and the whole payload must be consumed, so trailing bytes count as
// damage.
bool ReadBase(std::string_view payload, Head& h) {
    Reader r(payload.substr(1));
    h.base.file = std::string(r.string());
    h.base.fileBytes = static_cast<std::int64_t>(r.varint());
    h.base.fileModifiedNs = static_cast<std::int64_t>(r.varint());
    // A head with zero sheets or with more than kMaxSheets fails.
    const int count = r.number(1, kMaxSheets);
    for (int i = 0; r.ok() && i < count; ++i) {
        SheetMeta m;
        m.name = std::string(r.string());
        const int titles = r.number(0, kMaxCol);
        for (int t = 0; r.ok() && t < titles; ++t) {
            const int col = r.number(1, kMaxCol);
            m.titles.emplace_back(col, std::string(r.string()));
        }
        const int widths = r.number(0, kMaxCol);
        for (int w = 0; r.ok() && w < widths; ++w) {
            const int col = r.number(1, kMaxCol);
            m.widths.emplace_back(col, r.number(0, 0xFFFF));
        }
        h.sheets.push_back(std::move(m));
    }
    h.state = ReadFullState(r);
    h.workbookName = std::string(r.string());
    h.modified = r.byte() != 0;
    // Added later: journals of earlier versions end here.
    if (r.ok() && !r.atEnd())
        h.base.digest = std::string(r.string());
    // A payload that ends right after the modified flag leaves digest empty; one that carries a
    // digest must end exactly after it.
    return r.ok() && r.atEnd();
}

// Reads the head; the entry reader stands after it.
bool ReadHead(EntryReader& entries, Head& head) {
    std::string_view payload;
    // The session entry must come first and the base entry second; any other order counts as a
    // damaged head.
    if (!entries.isJournal() || !entries.next(payload) || payload[0] != kSessionEntry ||
        !ReadSession(payload, head.session))
        return false;
    return entries.next(payload) && payload[0] == kBaseEntry && ReadBase(payload, head);
}

// Applies the operations of one entry. With `book` null only the workbook
// name is followed. Returns false at damage.
class OpApplier {
public:
    // Changes the caller's state and name in place through references. cells_ and highestRow_ add
    // up across every apply call on one applier.
    OpApplier(Workbook* book, PlacementState& state, std::string& name)
        : book_(book), state_(state), name_(name) {}

    // Cells set by the operations applied so far.
    std::uint64_t cells() const { return cells_; }
    int highestRow() const { return highestRow_; }

    bool apply(std::string_view ops) {
        Reader r(ops);
        std::string lastText;
        // Decodes putText's form: n is the length plus one, and 0 repeats lastText. lastText lives
        // only within one apply call, just as the writer resets its repeat at each entry, so a 0
        // at an entry's start yields an empty text.
        const auto text = [&r, &lastText]() -> std::string_view {
            const std::uint64_t n = r.varint();
            if (n != 0)
                lastText = std::string(r.bytes(n - 1));
            return lastText;
        };
        try {
            // Operations follow one another until the entry ends; a failed read ends the loop, and
            // apply then returns false.
            while (r.ok() && !r.atEnd()) {
                switch (r.byte()) {
                case kRowCells: {
                    const int sheet = sheetNumber(r);
                    const int row = r.number(1, kMaxRow);
                    // Raised even when book_ is null, so SummarizeJournal can report it.
                    highestRow_ = std::max(highestRow_, row);
                    for (;;) {
                        const int col = r.number(0, kMaxCol);
                        // Column 0 closes the run of cells for this row.
                        if (!r.ok() || col == 0)
                            break;
                        const std::string_view t = text();
                        // Counted whether or not book_ is set, so a summary counts the same cells
                        // that a restore sets.
                        ++cells_;
                        if (r.ok() && book_ != nullptr)
                            book_->setTextAt(sheet, row, col, t);
                    }
                    break;
                }
                case kClear: {
                    const int sheet = sheetNumber(r);
                    const int row1 = r.number(1, kMaxRow);
                    const int col1 = r.number(1, kMaxCol);
                    const int row2 = r.number(1, kMaxRow);
                    const int col2 = r.number(1, kMaxCol);
                    highestRow_ = std::max({highestRow_, row1, row2});
                    if (r.ok() && book_ != nullptr)
                        onSheet(sheet, [&] { book_->clearRange(row1, col1, row2, col2, 0); });
                    break;
                }
                case kSheetName: {
                    const int sheet = sheetNumber(r);
                    const std::string_view t = text();
                    if (r.ok() && book_ != nullptr)
                        book_->setSheetName(sheet, t);
                    break;
                }
                case kInsert: {
                    // The position may be kMaxSheets + 1, one past any sheet number the other
                    // operations accept.
                    const int sheet = r.number(1, kMaxSheets + 1);
                    const int count = r.number(0, kMaxSheets);
                    if (r.ok() && book_ != nullptr) {
                        // Refusing to grow past kMaxSheets stops the replay at this entry,
                        // together with every entry after it.
                        if (book_->sheetCount() + count > kMaxSheets)
                            return false;
                        book_->insertSheets(sheet, count);
                    }
                    break;
                }
                case kDelete: {
                    const int sheet = sheetNumber(r);
                    const int count = r.number(0, kMaxSheets);
                    if (r.ok() && book_ != nullptr)
                        book_->deleteSheets(sheet, count);
                    break;
                }
                case kTitle: {
                    const int sheet = sheetNumber(r);
                    const int col = r.number(1, kMaxCol);
                    const std::string_view t = text();
                    if (r.ok() && book_ != nullptr)
                        book_->setColumnTitleAt(sheet, col, t);
                    break;
                }
                case kWidth: {
                    const int sheet = sheetNumber(r);
                    const int col = r.number(1, kMaxCol);
                    const int width = r.number(0, 0xFFFF);
                    if (r.ok() && book_ != nullptr)
                        onSheet(sheet, [&] { book_->setColumnWidth(col, width); });
                    break;
                }
                case kModified: {
                    const bool modified = r.byte() != 0;
                    if (r.ok() && book_ != nullptr)
                        book_->setModified(modified);
                    break;
                }
                case kState:
                    // Applied whether or not book_ is set.
                    readStateDelta(r);
                    break;
                case kName: {
                    const std::string_view t = text();
                    // The name is followed in both modes; SummarizeJournal reports the last one.
                    if (r.ok())
                        name_ = std::string(t);
                    break;
                }
                // An unknown operation code counts as damage.
                default:
                    return false;
                }
            }
        } catch (const WorkbookError&) {
            return false; // a sheet, row or column the workbook does not have
        }
        return r.ok();
    }

private:
    int sheetNumber(Reader& r) { return r.number(1, kMaxSheets); }

    // Restores the previous current sheet afterwards, clamped to sheetCount().
    template <class F> void onSheet(int sheet, F&& f) {
        const int current = book_->sheet();
        book_->setSheet(sheet);
        f();
        book_->setSheet(std::min(current, book_->sheetCount()));
    }

    // Mask bit 0 is tableRow, bit 1 is dataRow and bit 2 + g is group g's time; each set bit is
    // followed by one zigzag delta in that order, the layout putState writes. Example: tableRow 10
    // with mask 1 and delta byte 2 (zigzag for +1) becomes 11.
    void readStateDelta(Reader& r) {
        const std::uint64_t mask = r.varint();
        const auto moved = [&r](int value) {
            // The sum is taken in int64 and clamped into int, so a damaged delta cannot overflow.
            return static_cast<int>(std::clamp<std::int64_t>(value + r.signedVarint(),
                                                             std::numeric_limits<int>::min(),
                                                             std::numeric_limits<int>::max()));
        };
        if ((mask & 1U) != 0)
            state_.tableRow = moved(state_.tableRow);
        if ((mask & 2U) != 0)
            state_.dataRow = moved(state_.dataRow);
        for (std::size_t g = 0; g < kChannels; ++g)
            if ((mask & (4ULL << g)) != 0)
                state_.groupRowTime[g] = moved(state_.groupRowTime[g]);
    }

    Workbook* book_;
    PlacementState& state_;
    std::string& name_;
    std::uint64_t cells_ = 0;
    int highestRow_ = 0;
};

// Walks the entries after the head, applying them to `book` (null: counting
// only), and fills the summary's counts and byte figures.
void ApplyEntries(EntryReader& entries, Workbook* book, PlacementState& state, std::string& name,
                  JournalSummary& summary) {
    // One applier serves every entry, so cells() and highestRow() are totals across them.
    OpApplier applier(book, state, name);
    std::string_view payload;
    // good stays at the end of the last entry that was applied in full. An entry that passes its
    // checksum but fails to apply counts as dropped, together with everything after it.
    std::size_t good = entries.pos();
    while (entries.next(payload)) {
        const char type = payload[0];
        // A second session or base entry after the head ends the replay.
        if (type != kRecordEntry && type != kEditEntry && type != kContentEntry)
            break;
        const std::uint64_t cellsBefore = applier.cells();
        if (!applier.apply(payload.substr(1)))
            break;
        // Only content entries add to cellsInHead, by the difference in cells() across this entry.
        if (type == kContentEntry)
            summary.cellsInHead += applier.cells() - cellsBefore;
        if (type == kRecordEntry)
            ++summary.records;
        else if (type == kEditEntry)
            ++summary.edits;
        good = entries.pos();
    }
    summary.goodBytes = good;
    summary.droppedBytes = entries.size() - good;
    summary.highestRow = applier.highestRow();
}

} // namespace

// ---------------------------------------------------------------- state

PlacementState PlacementState::Of(const ChannelTable& table) {
    // Copies the three placement fields out of the channel table; ApplyTo copies them back in.
    PlacementState s;
    s.tableRow = table.TableRow;
    s.dataRow = table.DataRow;
    s.groupRowTime = table.GroupRowTime;
    return s;
}

void PlacementState::ApplyTo(ChannelTable& table) const {
    table.TableRow = tableRow;
    table.DataRow = dataRow;
    table.GroupRowTime = groupRowTime;
}

// ---------------------------------------------------------------- writer

std::string JournalWriter::Head(const JournalSession& session, const JournalBase& base,
                                const Workbook& book, const PlacementState& state,
                                std::string_view workbookName) {
    // Writes the magic, then the session entry, then the base entry. Signed fields go out as
    // unsigned casts that the readers cast back, and the base layout must match ReadBase field for
    // field.
    std::string out(kJournalMagic);
    std::string p(1, kSessionEntry);
    PutVarint(p, static_cast<std::uint64_t>(session.pid));
    PutVarint(p, static_cast<std::uint64_t>(session.startMs));
    PutString(p, session.host);
    PutString(p, session.version);
    Frame(out, p);

    // The same buffer is reused for each entry: assign cuts it back to the type byte alone.
    p.assign(1, kBaseEntry);
    PutString(p, base.file);
    PutVarint(p, static_cast<std::uint64_t>(base.fileBytes));
    PutVarint(p, static_cast<std::uint64_t>(base.fileModifiedNs));
    PutVarint(p, static_cast<std::uint64_t>(book.sheetCount()));
    for (int s = 1; s <= book.sheetCount(); ++s) {
        const Worksheet& sheet = book.sheetAt(s);
        PutString(p, sheet.name());
        const auto titles = sheet.columnTitles();
        PutVarint(p, titles.size());
        for (const auto& [col, title] : titles) {
            PutVarint(p, static_cast<std::uint64_t>(col));
            PutString(p, title);
        }
        const auto widths = sheet.columnWidths();
        PutVarint(p, widths.size());
        for (const auto& [col, width] : widths) {
            PutVarint(p, static_cast<std::uint64_t>(col));
            PutVarint(p, static_cast<std::uint64_t>(width));
        }
    }
    PutFullState(p, state);
    PutString(p, workbookName);
    p.push_back(book.modified() ? 1 : 0);
    // Written last, so ReadBase can treat it as optional.
    PutString(p, base.digest);
    Frame(out, p);

    // With a base file, a restore takes the cells from that file, so the head ends here.
    if (!base.file.empty())
        return out;
    // No file holds the cells: they follow, a row to an operation.
    p.assign(1, kContentEntry);
    for (int s = 1; s <= book.sheetCount(); ++s) {
        book.sheetAt(s).forEachRow([&](int row, const PackedRow& cells) {
            // Cell texts use length plus one without the repeat marker, a form the text reader in
            // OpApplier also accepts.
            p.push_back(static_cast<char>(kRowCells));
            PutVarint(p, static_cast<std::uint64_t>(s));
            PutVarint(p, static_cast<std::uint64_t>(row));
            cells.forEach([&p](int col, std::string_view text) {
                PutVarint(p, static_cast<std::uint64_t>(col));
                PutVarint(p, text.size() + 1);
                p.append(text);
            });
            PutVarint(p, 0);
            // Entries are cut only between rows, so a content entry grows to about kContentChunk
            // plus one row.
            if (p.size() >= kContentChunk) {
                Frame(out, p);
                p.assign(1, kContentEntry);
            }
        });
    }
    // When only the type byte is left, no row was added since the last frame.
    if (p.size() > 1)
        Frame(out, p);
    // The modified flag was written before the cells; cells set it again.
    if (!book.modified()) {
        p.assign(1, kContentEntry);
        p.push_back(static_cast<char>(kModified));
        p.push_back(0);
        Frame(out, p);
    }
    return out;
}

// Drops the open entry and the entries not yet taken, and makes state the baseline that putState
// measures against; it also clears needsHead_.
void JournalWriter::Reset(const PlacementState& state) {
    pendingTold_ = false;
    entries_.clear();
    opsLen_ = 0;
    lastTextSize_ = 0;
    inRecord_ = false;
    runSheet_ = 0;
    state_ = state;
    needsHead_ = false;
}

// The open entry is written through a pointer into a buffer kept larger than
// it: a record's dozen numbers and texts cost a few stores each, not a string
// operation each.
void JournalWriter::pending() {
    // OnPending is called at most once until Take or Reset clears pendingTold_.
    if (!pendingTold_ && OnPending) {
        pendingTold_ = true;
        OnPending();
    }
}

// Returns where the next byte of the open entry goes, with at least `bytes` free after it. The
// pointer holds only until the next room call, because resize may move the buffer.
char* JournalWriter::room(std::size_t bytes) {
    pending();
    if (opsLen_ + bytes > ops_.size())
        ops_.resize(std::max(ops_.size() * 2, opsLen_ + bytes + 256));
    return ops_.data() + opsLen_;
}

void JournalWriter::done(const char* end) {
    // Callers write past opsLen_ through the pointer from room, then pass the point where they
    // stopped; only this call commits those bytes.
    opsLen_ = static_cast<std::size_t>(end - ops_.data());
}

// Reserves bytes plus two, for the type placeholder and the operation code. Any new operation ends
// the row run, so textSet cannot extend a row across another operation.
char* JournalWriter::startOp(std::uint8_t op, std::size_t bytes) {
    runSheet_ = 0;
    char* p = room(bytes + 2);
    if (opsLen_ == 0)
        *p++ = 0; // the entry's type, known when it closes
    *p++ = static_cast<char>(op);
    return p;
}

// Fills in the type byte, frames the entry into entries_, and resets the text-repeat and row-run
// state, which holds only within one entry. Nothing is written when no operation is open.
void JournalWriter::closeEntry(char type) {
    if (opsLen_ == 0)
        return;
    ops_[0] = type;
    Frame(entries_, std::string_view(ops_.data(), opsLen_));
    opsLen_ = 0;
    lastTextSize_ = 0;
    runSheet_ = 0;
    if (type == kRecordEntry)
        ++records_;
    else if (type == kEditEntry)
        ++edits_;
}

namespace {

// The pointer form of PutVarint for the open entry: the caller must have reserved kVarintBytes per
// number through room.
char* PutVarintAt(char* p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

constexpr std::size_t kVarintBytes = 10;

} // namespace

char* JournalWriter::putText(char* p, std::string_view text) {
    // The same text again in one entry (a time in both sheets) is written
    // once; texts of a few bytes cost less written again than compared.
    if (lastTextSize_ == text.size() && lastTextSize_ >= 4 &&
        std::memcmp(ops_.data() + lastTextPos_, text.data(), text.size()) == 0) {
        *p++ = 0;
        return p;
    }
    // Otherwise the length plus one, so that 0 stays free as the repeat marker; "abc" becomes 4,
    // a, b, c. The position is taken after the length prefix, so a later comparison covers the
    // text alone.
    p = PutVarintAt(p, text.size() + 1);
    lastTextPos_ = static_cast<std::size_t>(p - ops_.data());
    lastTextSize_ = text.size();
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

void JournalWriter::putState(const PlacementState& state) {
    // The state as differences to the last one: a mask of what changed, then
    // each change. A record moves the rows by one and one group's time a
    // little, so this takes a few bytes.
    std::uint64_t mask = 0;
    if (state.tableRow != state_.tableRow)
        mask |= 1U;
    if (state.dataRow != state_.dataRow)
        mask |= 2U;
    for (std::size_t g = 0; g < kChannels; ++g)
        if (state.groupRowTime[g] != state_.groupRowTime[g])
            mask |= 4ULL << g;
    // When nothing changed no operation is written, so an entry need not carry a state operation.
    if (mask == 0)
        return;
    // Reserves one varint for the mask and one for each possible delta.
    char* p = startOp(kState, (2 + kChannels + 1) * kVarintBytes);
    p = PutVarintAt(p, mask);
    const auto delta = [&p](int from, int to) {
        // The difference is taken in int64, so subtracting two ints cannot overflow.
        p = PutVarintAt(p, ZigZag(std::int64_t{to} - from));
    };
    if ((mask & 1U) != 0)
        delta(state_.tableRow, state.tableRow);
    if ((mask & 2U) != 0)
        delta(state_.dataRow, state.dataRow);
    for (std::size_t g = 0; g < kChannels; ++g)
        if ((mask & (4ULL << g)) != 0)
            delta(state_.groupRowTime[g], state.groupRowTime[g]);
    done(p);
    // The new state becomes the baseline for the next delta.
    state_ = state;
}

// Closes any open edit operations first, so the record's entry holds only what is written between
// BeginRecord and EndRecord.
void JournalWriter::BeginRecord() {
    closeEntry(kEditEntry);
    inRecord_ = true;
}

// The state delta goes inside the record's entry before it closes, so replaying the record also
// moves the placement.
void JournalWriter::EndRecord(const PlacementState& state) {
    putState(state);
    inRecord_ = false;
    closeEntry(kRecordEntry);
}

void JournalWriter::SetWorkbookName(std::string_view name) {
    char* p = startOp(kName, kVarintBytes + name.size());
    done(putText(p, name));
}

// Outside a record, the open edit is closed together with the current state. Inside one, the open
// record stays in ops_ and is handed over by a later Take after EndRecord.
void JournalWriter::Take(std::string& out, const PlacementState& state) {
    if (!inRecord_) {
        putState(state);
        closeEntry(kEditEntry);
    }
    pendingTold_ = false;
    if (out.empty()) {
        out.swap(entries_); // the buffers change hands, nothing is copied
    } else {
        out.append(entries_);
    }
    // After a swap, entries_ holds out's old empty buffer; either way nothing untaken remains.
    entries_.clear();
}

// Consecutive cells of one sheet and row share one kRowCells operation: the next cell overwrites
// the run's closing column 0 and writes a new 0 after itself. Example: cells at columns 2 and 3 of
// sheet 1, row 5 give op, 1, 5, 2, text, 3, text, 0.
void JournalWriter::textSet(int sheet, int row, int col, std::string_view text) {
    // Three varints for sheet, row and column, the text itself, and four bytes of slack that cover
    // the closing 0.
    const std::size_t bytes = 3 * kVarintBytes + text.size() + 4;
    char* p = nullptr;
    if (runSheet_ == sheet && runRow_ == row) {
        p = room(bytes) - 1; // over the run's closing column 0
    } else {
        p = startOp(kRowCells, bytes);
        p = PutVarintAt(p, static_cast<std::uint64_t>(sheet));
        p = PutVarintAt(p, static_cast<std::uint64_t>(row));
        runSheet_ = sheet;
        runRow_ = row;
    }
    p = PutVarintAt(p, static_cast<std::uint64_t>(col));
    p = putText(p, text);
    *p++ = 0;
    done(p);
}

void JournalWriter::rangeCleared(int sheet, int row1, int col1, int row2, int col2) {
    // Five varints: the sheet, then both corners in the order OpApplier reads them.
    char* p = startOp(kClear, 5 * kVarintBytes);
    for (const int v : {sheet, row1, col1, row2, col2})
        p = PutVarintAt(p, static_cast<std::uint64_t>(v));
    done(p);
}

void JournalWriter::sheetNamed(int sheet, std::string_view name) {
    char* p = startOp(kSheetName, 2 * kVarintBytes + name.size());
    p = PutVarintAt(p, static_cast<std::uint64_t>(sheet));
    done(putText(p, name));
}

// The position and count are written as given; OpApplier checks them against kMaxSheets during
// replay.
void JournalWriter::sheetsInserted(int sheet, int count) {
    char* p = startOp(kInsert, 2 * kVarintBytes);
    p = PutVarintAt(p, static_cast<std::uint64_t>(sheet));
    done(PutVarintAt(p, static_cast<std::uint64_t>(count)));
}

void JournalWriter::sheetsDeleted(int sheet, int count) {
    char* p = startOp(kDelete, 2 * kVarintBytes);
    p = PutVarintAt(p, static_cast<std::uint64_t>(sheet));
    done(PutVarintAt(p, static_cast<std::uint64_t>(count)));
}

void JournalWriter::columnTitleSet(int sheet, int col, std::string_view title) {
    char* p = startOp(kTitle, 3 * kVarintBytes + title.size());
    p = PutVarintAt(p, static_cast<std::uint64_t>(sheet));
    p = PutVarintAt(p, static_cast<std::uint64_t>(col));
    done(putText(p, title));
}

void JournalWriter::columnWidthSet(int sheet, int col, int width) {
    char* p = startOp(kWidth, 3 * kVarintBytes);
    p = PutVarintAt(p, static_cast<std::uint64_t>(sheet));
    p = PutVarintAt(p, static_cast<std::uint64_t>(col));
    done(PutVarintAt(p, static_cast<std::uint64_t>(width)));
}

void JournalWriter::modifiedSet(bool modified) {
    // One byte holds the flag, which Reader::byte reads back.
    char* p = startOp(kModified, 1);
    *p++ = modified ? 1 : 0;
    done(p);
}

void JournalWriter::sheetsReplaced() {
    // What the sheets now hold is in a file, not in the entries: the entries
    // gathered so far describe a table that is gone.
    opsLen_ = 0;
    lastTextSize_ = 0;
    runSheet_ = 0;
    // The open entry is dropped, but the framed entries_ remain for Take.
    needsHead_ = true;
    // pending() still notifies the owner, which then gets a turn in which to write the new head.
    pending();
}

// ---------------------------------------------------------------- reading

JournalSummary SummarizeJournal(std::string_view bytes) {
    // With an unreadable head, every byte counts as dropped and headRead stays false. Otherwise
    // the entries are walked with no workbook, so only the counts, the highest row and the final
    // workbook name come out.
    JournalSummary summary;
    EntryReader entries(bytes);
    Head head;
    if (!ReadHead(entries, head)) {
        summary.droppedBytes = bytes.size();
        return summary;
    }
    summary.headRead = true;
    summary.session = head.session;
    summary.base = head.base;
    PlacementState state = head.state;
    std::string name = head.workbookName;
    ApplyEntries(entries, nullptr, state, name, summary);
    summary.workbookName = name;
    return summary;
}

// Reads the head first and throws before touching book, state or workbookName. Then the base file
// is read, the journal's sheet metadata is laid over it, and the entries are replayed.
JournalSummary RestoreJournal(std::string_view bytes, Workbook& book, PlacementState& state,
                              std::string& workbookName, const JournalBaseReader& readBase,
                              std::string& baseProblem) {
    JournalSummary summary;
    EntryReader entries(bytes);
    Head head;
    if (!ReadHead(entries, head))
        throw JournalError(entries.isJournal() ? "its beginning is damaged"
                                               : "it is not a journal of this program");
    summary.headRead = true;
    summary.session = head.session;
    summary.base = head.base;

    std::vector<Worksheet> sheets;
    baseProblem.clear();
    // Only the named file is read. A failure keeps the reason and continues with no sheets from
    // the file, so the entries are applied to a table without the file's cells.
    if (!head.base.file.empty()) {
        try {
            sheets = readBase(head.base.file);
        } catch (const std::exception& e) {
            baseProblem = e.what();
            sheets.clear();
        }
    }
    // The journal's own sheet list wins: the file may hold the names
    // shortened, and the headings are not in it.
    sheets.resize(head.sheets.size(), Worksheet(std::string()));
    for (std::size_t i = 0; i < head.sheets.size(); ++i) {
        Worksheet& sheet = sheets[i];
        sheet.setName(head.sheets[i].name);
        for (const auto& [col, title] : head.sheets[i].titles)
            sheet.setColumnTitle(col, title);
        for (const auto& [col, width] : head.sheets[i].widths)
            sheet.setColumnWidth(col, width);
    }
    // The sheets and the modified flag are set before the entries are replayed, since the entries
    // change them starting from this point.
    book.replaceSheets(std::move(sheets));
    book.setModified(head.modified);
    state = head.state;
    workbookName = head.workbookName;
    ApplyEntries(entries, &book, state, workbookName, summary);
    summary.workbookName = workbookName;
    return summary;
}

} // namespace tessaly
