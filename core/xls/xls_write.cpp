// The BIFF8 writer: the Workbook stream built in memory in one pass over the
// model, wrapped in an OLE2 compound file by libgsf, and put in place of the
// former file only once it is whole on the disk.
#include "core/xls/workbook_save.h"
#include "core/xls/xls_common.h"
#include "core/xls/xls_file.h"
#include "core/xlsx/sheet_names.h"
#include "tools/files.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace tessaly {

namespace {

using namespace xls;

// Index of the one cell format every cell uses, after the 15 style formats.
constexpr std::uint16_t kCellXf = 15;

class Biff {
public:
    // Appends to `out`, which keeps its memory from an earlier save.
    explicit Biff(std::string& out) : data(out) { data.clear(); }
    std::string& data;

    void u8(unsigned v) { data.push_back(static_cast<char>(v & 0xFF)); }
    void u16(unsigned v) {
        const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
        data.append(b, 2);
    }
    void u32(std::uint32_t v) {
        const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF),
                           static_cast<char>((v >> 24) & 0xFF)};
        data.append(b, 4);
    }
    void patch16(std::size_t at, unsigned v) {
        data[at] = static_cast<char>(v & 0xFF);
        data[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    void patch32(std::size_t at, std::uint32_t v) {
        patch16(at, v & 0xFFFF);
        patch16(at + 2, v >> 16);
    }
    // Starts a record; end() fills in its length.
    std::size_t begin(std::uint16_t type) {
        const std::size_t at = data.size();
        u16(type);
        u16(0);
        return at;
    }
    void end(std::size_t at) { patch16(at + 2, static_cast<unsigned>(data.size() - at - 4)); }
    // A record of one 16-bit value.
    void record16(std::uint16_t type, unsigned v) {
        u16(type);
        u16(2);
        u16(v);
    }
    // The text of a sheet name: character count, compression flag, characters.
    void shortString(const std::u16string& text) {
        u8(static_cast<unsigned>(text.size()));
        const bool wide =
            std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
        u8(wide ? 1 : 0);
        for (char16_t c : text) {
            if (wide)
                u16(c);
            else
                u8(c);
        }
    }
    void bof(unsigned kind) {
        const std::size_t at = begin(kBof);
        u16(0x0600); // BIFF8
        u16(kind);   // 0x0005 workbook globals, 0x0010 worksheet
        u16(0x0DBB); // build
        u16(0x07CC); // year
        u32(0);      // file history flags
        u32(0x0006); // lowest version that can read the file: BIFF8
        end(at);
    }
    void eof() {
        u16(kEof);
        u16(0);
    }
};

// The shared string table: every distinct cell text once, in order of first
// use, encoded the way the SST stores it. A day's table passes 400,000 cells;
// the lookup is an open-addressing hash table whose slots hold short texts
// themselves, so that a lookup touches one cache line instead of three.
class SharedStrings {
public:
    struct Entry {
        std::size_t pos;    // first byte of the characters in pool
        std::uint32_t size; // characters (UTF-16 code units)
        bool wide;          // two bytes a character; else one (compressed)
    };

    SharedStrings() : slots_(kFirstSlots) {}

    // Empty again, keeping the memory for the next save.
    void clear() {
        if (slots_.size() > kFirstSlots * 16)
            slots_ = std::vector<Slot>(kFirstSlots);
        else
            std::fill(slots_.begin(), slots_.end(), Slot{});
        keys_.clear();
        hashes_.clear();
        entries_.clear();
        pool_.clear();
        total_ = 0;
    }

    static std::uint64_t Hash(std::string_view text) {
        const char* p = text.data();
        std::size_t n = text.size();
        std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
        while (n >= 8) {
            std::uint64_t v = 0;
            std::memcpy(&v, p, 8);
            h = (h ^ v) * 0xFF51AFD7ED558CCDULL;
            h ^= h >> 32;
            p += 8;
            n -= 8;
        }
        std::uint64_t v = 0;
        std::memcpy(&v, p, n);
        h = (h ^ v) * 0xC4CEB9FE1A85EC53ULL;
        h ^= h >> 29;
        h *= 0x94D049BB133111EBULL;
        h ^= h >> 32;
        return h;
    }

    // Asks the processor to fetch the slot where a lookup of `hash` starts.
    void prefetch(std::uint64_t hash) const {
        __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    // Index of `text` (whose Hash is `hash`) in the table, adding it when new.
    // `text` must live as long as the table.
    std::uint32_t add(std::string_view text, std::uint64_t hash) {
        ++total_;
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        const bool inlined = text.size() <= Slot::kInline;
        const auto length = static_cast<std::uint8_t>(inlined ? text.size() : Slot::kLong);
        while (slots_[slot].index != 0) {
            const Slot& s = slots_[slot];
            if (s.length == length) {
                if (inlined ? std::memcmp(s.text, text.data(), text.size()) == 0
                            : std::memcmp(s.text, text.data(), Slot::kInline) == 0 &&
                                  keys_[s.index - 1] == text)
                    return s.index - 1;
            }
            slot = (slot + 1) & mask;
        }
        const auto index = static_cast<std::uint32_t>(entries_.size());
        place(slots_[slot], index, text);
        keys_.push_back(text);
        hashes_.push_back(hash);
        entries_.push_back(encode(text));
        if (entries_.size() * 4 > slots_.size() * 3)
            grow();
        return index;
    }

    // Counts one more use of entry `index`, found without a lookup.
    std::uint32_t reuse(std::uint32_t index) {
        ++total_;
        return index;
    }

    std::uint32_t size() const { return static_cast<std::uint32_t>(entries_.size()); }
    const Entry& entry(std::uint32_t i) const { return entries_[i]; }
    const std::vector<Entry>& entries() const { return entries_; }
    const std::string& pool() const { return pool_; }
    std::uint32_t total() const { return total_; }

private:
    static constexpr std::size_t kFirstSlots = std::size_t{1} << 14;

    struct Slot {
        static constexpr std::size_t kInline = 19;
        static constexpr std::uint8_t kLong = 0xFF;
        std::uint32_t index = 0; // entry index + 1; 0: free
        std::uint8_t length = 0; // text length, or kLong with the first kInline bytes here
        char text[kInline] = {};
    };

    static void place(Slot& slot, std::uint32_t index, std::string_view text) {
        slot.index = index + 1;
        const bool inlined = text.size() <= Slot::kInline;
        slot.length = static_cast<std::uint8_t>(inlined ? text.size() : Slot::kLong);
        std::memcpy(slot.text, text.data(), inlined ? text.size() : Slot::kInline);
    }

    void grow() {
        std::vector<Slot> slots(slots_.size() * 2);
        const std::size_t mask = slots.size() - 1;
        for (std::uint32_t i = 0; i < keys_.size(); ++i) {
            std::size_t slot = hashes_[i] & mask;
            while (slots[slot].index != 0)
                slot = (slot + 1) & mask;
            place(slots[slot], i, keys_[i]);
        }
        slots_ = std::move(slots);
    }

    Entry encode(std::string_view text) {
        Entry e{pool_.size(), 0, false};
        if (std::all_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            pool_.append(text);
            e.size = static_cast<std::uint32_t>(text.size());
            return e;
        }
        scratch_.clear();
        AppendUtf16(text, scratch_);
        e.size = static_cast<std::uint32_t>(scratch_.size());
        e.wide = std::any_of(scratch_.begin(), scratch_.end(), [](char16_t c) { return c > 0xFF; });
        for (char16_t c : scratch_) {
            pool_.push_back(static_cast<char>(c & 0xFF));
            if (e.wide)
                pool_.push_back(static_cast<char>(c >> 8));
        }
        return e;
    }

    std::vector<Slot> slots_;
    std::vector<std::string_view> keys_;
    std::vector<std::uint64_t> hashes_;
    std::vector<Entry> entries_;
    std::string pool_;
    std::u16string scratch_;
    std::uint32_t total_ = 0;
};

// Writes the SST and its CONTINUE records, then the EXTSST that points into
// them. A string's header (length and flags) is never split from its first
// character; when its characters go on in a CONTINUE record, that record starts
// with the flags byte again, and a two-byte character is never cut in half.
void WriteSst(Biff& b, const SharedStrings& sst) {
    const auto& entries = sst.entries();
    const std::size_t count = entries.size();
    // EXTSST: one bucket per `perBucket` strings, at most 128 buckets.
    const std::size_t perBucket = std::max<std::size_t>(8, (count + 127) / 128);
    struct Bucket {
        std::uint32_t streamPos;
        std::uint16_t recordOffset;
    };
    std::vector<Bucket> buckets;
    buckets.reserve(count / perBucket + 1);

    std::size_t record = b.begin(kSst);
    b.u32(sst.total());
    b.u32(static_cast<std::uint32_t>(count));
    std::size_t used = 8;
    auto nextRecord = [&] {
        b.end(record);
        record = b.begin(kContinue);
        used = 0;
    };

    const char* pool = sst.pool().data();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& e = entries[i];
        const std::size_t charBytes = e.wide ? 2 : 1;
        if (kMaxRecordData - used < 3 + (e.size > 0 ? charBytes : 0))
            nextRecord();
        if (i % perBucket == 0)
            buckets.push_back({static_cast<std::uint32_t>(b.data.size()),
                               static_cast<std::uint16_t>(b.data.size() - record)});
        b.u16(e.size);
        b.u8(e.wide ? 1 : 0);
        used += 3;
        const char* chars = pool + e.pos;
        std::size_t left = e.size;
        while (left > 0) {
            std::size_t room = (kMaxRecordData - used) / charBytes;
            if (room == 0) {
                nextRecord();
                b.u8(e.wide ? 1 : 0);
                used = 1;
                room = (kMaxRecordData - used) / charBytes;
            }
            const std::size_t n = std::min(room, left);
            b.data.append(chars, n * charBytes);
            chars += n * charBytes;
            used += n * charBytes;
            left -= n;
        }
    }
    b.end(record);

    const std::size_t ext = b.begin(kExtSst);
    b.u16(static_cast<unsigned>(perBucket));
    for (const Bucket& bucket : buckets) {
        b.u32(bucket.streamPos);
        b.u16(bucket.recordOffset);
        b.u16(0);
    }
    b.end(ext);
}

// Names as .xls files take them (core/xlsx/sheet_names.h has the rules).
std::vector<std::u16string> XlsSheetNames(const Workbook& book) {
    std::vector<std::u16string> names(static_cast<std::size_t>(book.sheetCount()));
    for (int s = 1; s <= book.sheetCount(); ++s)
        AppendUtf16(book.sheetAt(s).name(), names[static_cast<std::size_t>(s - 1)]);
    return ExcelSheetNames(std::move(names));
}

using workbooksave::CellPlace;

XlsError TooManyRows(const Worksheet& sheet, int row) {
    return XlsError("The sheet " + Quoted(sheet.name()) + " has data in row " +
                    std::to_string(row) + ", but an .xls sheet holds only " +
                    std::to_string(kXlsMaxRows) + " rows.");
}

// One worksheet's substream, from its BOF to its EOF, into `out`. Adds its
// texts to `sst`.
void SheetStream(const Worksheet& sheet, bool selected, SharedStrings& sst, std::string& out) {
    Biff b(out);
    // Room for the records around the cells and five cells a row, so that a
    // day's detection list never moves.
    b.data.reserve(512 + sheet.columnWidths().size() * 16 +
                   static_cast<std::size_t>(sheet.usedRows()) * 5 * 14);
    b.bof(0x0010);

    std::size_t at = b.begin(kDefaultRowHeight);
    b.u16(0);
    b.u16(255); // twips: the height that fits the default font
    b.end(at);
    b.record16(kWsBool, 0x04C1);
    b.record16(kDefColWidth, kDefaultColumnWidth / 256);

    // One COLINFO per run of neighbouring columns of the same width.
    const auto widths = sheet.columnWidths();
    for (std::size_t i = 0; i < widths.size();) {
        std::size_t j = i;
        while (j + 1 < widths.size() && widths[j + 1].first == widths[j].first + 1 &&
               widths[j + 1].second == widths[i].second)
            ++j;
        if (widths[i].first > kXlsMaxCols)
            break;
        at = b.begin(kColInfo);
        b.u16(static_cast<unsigned>(widths[i].first - 1));
        b.u16(static_cast<unsigned>(std::min(widths[j].first, kXlsMaxCols) - 1));
        b.u16(static_cast<unsigned>(std::min(widths[i].second, 0xFFFF)));
        b.u16(kCellXf);
        b.u16(0); // visible, no outline
        b.u16(0);
        b.end(at);
        i = j + 1;
    }

    const std::size_t dims = b.begin(kDimensions);
    b.u32(0);
    b.u32(0);
    b.u16(0);
    b.u16(0);
    b.u16(0);
    b.end(dims);

    int firstRow = 0;
    int lastRow = 0;
    int firstCol = kXlsMaxCols + 1;
    int lastCol = 0;
    // A column often repeats its text from one row to the next (the channel,
    // the kind of impulse); that needs no lookup.
    struct Recent {
        std::string_view text;
        std::uint32_t index = 0;
        bool known = false;
    };
    std::vector<Recent> recent(kXlsMaxCols + 1);
    // The other cells are looked up in batches: the slots of a whole batch are
    // fetched from memory together before the first lookup needs one. Their
    // records are written at once and get their string index when the batch
    // is looked up.
    struct Pending {
        std::size_t at; // string index of the record in b.data
        int row;
        int col;
        std::string_view text;
        std::uint64_t hash;
    };
    constexpr std::size_t kBatch = 64;
    Pending pending[kBatch];
    std::size_t waiting = 0;
    auto flush = [&] {
        for (std::size_t i = 0; i < waiting; ++i)
            sst.prefetch(pending[i].hash);
        for (std::size_t i = 0; i < waiting; ++i) {
            const Pending& cell = pending[i];
            const std::uint32_t count = sst.size();
            const std::uint32_t index = sst.add(cell.text, cell.hash);
            if (index == count &&
                sst.entry(index).size > static_cast<std::uint32_t>(kXlsMaxCellChars))
                throw XlsError("The text in " + CellPlace(sheet.name(), cell.row, cell.col) +
                               " has " + std::to_string(sst.entry(index).size) +
                               " characters, but an .xls cell holds at most " +
                               std::to_string(kXlsMaxCellChars) + ".");
            b.patch32(cell.at, index);
            recent[static_cast<std::size_t>(cell.col)] = {cell.text, index, true};
        }
        waiting = 0;
    };
    sheet.forEachRow([&](int row, const PackedRow& cells) {
        if (row > kXlsMaxRows)
            throw TooManyRows(sheet, row);
        if (firstRow == 0)
            firstRow = row;
        lastRow = row;
        cells.forEach([&](int col, std::string_view text) {
            if (col > kXlsMaxCols)
                throw XlsError("The sheet " + Quoted(sheet.name()) + " has data in column " +
                               std::to_string(col) + " of row " + std::to_string(row) +
                               ", but an .xls sheet holds only " + std::to_string(kXlsMaxCols) +
                               " columns.");
            firstCol = std::min(firstCol, col);
            lastCol = std::max(lastCol, col);
            const Recent& last = recent[static_cast<std::size_t>(col)];
            const bool repeated = last.known && last.text == text;
            const std::uint32_t index = repeated ? sst.reuse(last.index) : 0;
            const auto r = static_cast<unsigned>(row - 1);
            const auto c = static_cast<unsigned>(col - 1);
            const char rec[14] = {static_cast<char>(kLabelSst & 0xFF),
                                  static_cast<char>(kLabelSst >> 8),
                                  10,
                                  0,
                                  static_cast<char>(r & 0xFF),
                                  static_cast<char>(r >> 8),
                                  static_cast<char>(c & 0xFF),
                                  static_cast<char>(c >> 8),
                                  static_cast<char>(kCellXf),
                                  0,
                                  static_cast<char>(index & 0xFF),
                                  static_cast<char>((index >> 8) & 0xFF),
                                  static_cast<char>((index >> 16) & 0xFF),
                                  static_cast<char>(index >> 24)};
            b.data.append(rec, sizeof rec);
            if (!repeated) {
                pending[waiting++] = {b.data.size() - 4, row, col, text, SharedStrings::Hash(text)};
                if (waiting == kBatch)
                    flush();
            }
        });
    });
    flush();
    if (lastRow > 0) {
        b.patch32(dims + 4, static_cast<std::uint32_t>(firstRow - 1));
        b.patch32(dims + 8, static_cast<std::uint32_t>(lastRow));
        b.patch16(dims + 12, static_cast<unsigned>(firstCol - 1));
        b.patch16(dims + 14, static_cast<unsigned>(lastCol));
    }

    at = b.begin(kWindow2);
    // Grid lines, headers, zeros, automatic grid colour, outline symbols; the
    // first sheet is the selected and shown one.
    b.u16(0x00B6 | (selected ? 0x0600 : 0));
    b.u16(0); // top row
    b.u16(0); // left column
    b.u32(64);
    b.u16(0); // page break preview zoom: default
    b.u16(0); // normal zoom: default
    b.u32(0);
    b.end(at);
    b.eof();
}

void WriteFont(Biff& b) {
    const std::size_t at = b.begin(kFont);
    b.u16(200);    // 10 pt in twips
    b.u16(0);      // no italic, strike-out, outline
    b.u16(0x7FFF); // window text colour
    b.u16(400);    // normal weight
    b.u16(0);      // no super- or subscript
    b.u8(0);       // no underline
    b.u8(0);       // family
    b.u8(0);       // character set
    b.u8(0);
    b.shortString(u"Arial");
    b.end(at);
}

void WriteXf(Biff& b, bool style, unsigned usedAttributes) {
    const std::size_t at = b.begin(kXf);
    b.u16(0); // font
    b.u16(0); // number format: General
    // Locked; a style format has no parent (0xFFF), a cell format the Normal style.
    b.u16(style ? 0xFFF5 : 0x0001);
    b.u8(0x20); // general alignment, bottom
    b.u8(0);    // no rotation
    b.u8(0);    // no indent
    b.u8(usedAttributes);
    b.u32(0);      // no borders
    b.u32(0);      // no border colours, no fill
    b.u16(0x20C0); // fill colours: window foreground and background
    b.end(at);
}

// The workbook globals up to their EOF. sheetOffsets receives, per sheet, the
// position in the result of the BOUNDSHEET field that must hold the stream
// position of the sheet's BOF.
void GlobalsStream(const std::vector<std::u16string>& names, const SharedStrings& sst,
                   std::vector<std::size_t>& sheetOffsets, std::string& out) {
    Biff b(out);
    b.data.reserve(2048 + names.size() * 80 + sst.pool().size() + sst.entries().size() * 3 +
                   sst.pool().size() / kMaxRecordData * 5);
    b.bof(0x0005);
    b.record16(kInterfaceHdr, 1200);
    b.record16(kMms, 0);
    b.u16(kInterfaceEnd);
    b.u16(0);
    b.record16(kCodePage, 1200); // UTF-16
    b.record16(kDsf, 0);
    b.record16(kBackup, 0);
    b.record16(kHideObj, 0);

    std::size_t at = b.begin(kWindow1);
    b.u16(0);      // left
    b.u16(0);      // top
    b.u16(0x5000); // width
    b.u16(0x3000); // height
    b.u16(0x0038); // scroll bars and sheet tabs shown
    b.u16(0);      // selected tab
    b.u16(0);      // first tab shown
    b.u16(1);      // tabs selected
    b.u16(600);    // tab bar width, 1/1000 of the window
    b.end(at);

    b.record16(kDateMode, 0);
    b.record16(kPrecision, 1);
    b.record16(kRefreshAll, 0);
    b.record16(kBookBool, 0);
    // Font 4 does not exist in .xls files; five records make fonts 0 to 3 and 5.
    for (int i = 0; i < 5; ++i)
        WriteFont(b);
    WriteXf(b, true, 0);
    for (int i = 1; i < 15; ++i)
        WriteXf(b, true, 0xF4);
    WriteXf(b, false, 0);
    at = b.begin(kStyle);
    b.u16(0x8000); // built-in style on XF 0
    b.u8(0);       // Normal
    b.u8(0xFF);
    b.end(at);

    sheetOffsets.clear();
    for (const auto& name : names) {
        at = b.begin(kBoundSheet);
        sheetOffsets.push_back(b.data.size());
        b.u32(0);
        b.u8(0); // visible
        b.u8(0); // worksheet
        b.shortString(name);
        b.end(at);
    }
    WriteSst(b, sst);
    b.eof();
}

// What a save builds in memory: the parts of the Workbook stream and the
// shared strings.
struct WriteBuffers {
    std::vector<std::string> parts;
    SharedStrings sst;
};

thread_local bool t_keepBuffers = false;
thread_local std::unique_ptr<WriteBuffers> t_buffers;

// The Workbook stream of `book`, as the parts that follow each other, in
// `buffers`.
void WorkbookStream(const Workbook& book, WriteBuffers& buffers) {
    for (int s = 1; s <= book.sheetCount(); ++s) {
        const Worksheet& sheet = book.sheetAt(s);
        if (sheet.usedRows() > kXlsMaxRows)
            sheet.forEachRow([&](int row, const PackedRow&) {
                if (row > kXlsMaxRows)
                    throw TooManyRows(sheet, row);
            });
    }
    const auto names = XlsSheetNames(book);
    SharedStrings& sst = buffers.sst;
    sst.clear();
    std::vector<std::string>& parts = buffers.parts;
    parts.resize(static_cast<std::size_t>(book.sheetCount()) + 1);
    for (int s = 1; s <= book.sheetCount(); ++s)
        SheetStream(book.sheetAt(s), s == 1, sst, parts[static_cast<std::size_t>(s)]);

    std::vector<std::size_t> offsets;
    GlobalsStream(names, sst, offsets, parts[0]);
    std::uint64_t pos = parts[0].size();
    for (std::size_t s = 0; s < offsets.size(); ++s) {
        if (pos > 0xFFFFFFFFu)
            throw XlsError("The workbook is too large for an .xls file.");
        const auto p = static_cast<std::uint32_t>(pos);
        for (int k = 0; k < 4; ++k)
            parts[0][offsets[s] + static_cast<std::size_t>(k)] =
                static_cast<char>((p >> (8 * k)) & 0xFF);
        pos += parts[s + 1].size();
    }
}

// The compound file that holds the Workbook stream, in memory.
class CompoundFile {
public:
    explicit CompoundFile(const std::vector<std::string>& parts) {
        EnsureGsf();
        memory_ = gsf_output_memory_new();
        if (memory_ == nullptr)
            throw XlsError("Out of memory while writing the workbook.");
        GRef<GsfOutfile> ole(gsf_outfile_msole_new(memory_));
        if (ole.get() == nullptr)
            throw XlsError("Could not create the compound file of the workbook.");
        bool ok = true;
        {
            GRef<GsfOutput> stream(gsf_outfile_new_child(ole.get(), "Workbook", FALSE));
            if (stream.get() == nullptr)
                throw XlsError("Could not create the Workbook stream.");
            for (const std::string& part : parts)
                ok = ok && gsf_output_write(stream.get(), part.size(),
                                            reinterpret_cast<const guint8*>(part.data()));
            ok = gsf_output_close(stream.get()) && ok;
        }
        ok = gsf_output_close(GSF_OUTPUT(ole.get())) && ok;
        if (!ok)
            throw XlsError("Could not assemble the compound file of the workbook.");
    }
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;
    ~CompoundFile() {
        if (memory_ != nullptr)
            g_object_unref(memory_);
    }

    const guint8* data() const { return gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory_)); }
    std::size_t size() const { return static_cast<std::size_t>(gsf_output_size(memory_)); }

private:
    GsfOutput* memory_ = nullptr;
};

// Puts `size` bytes at `path` all at once: a temporary file beside it, flushed
// to the disk, then renamed over it. On failure the former file stays and the
// temporary one goes. The temporary file is locked until it has its new name,
// and the ones that saves of the same name cut short are removed first.
void ReplaceFile(const std::string& path, const unsigned char* data, std::size_t size) {
    const workbooksave::Destination where = workbooksave::DestinationOf(path);
    const std::filesystem::path folder(where.folder);
    const std::string& name = where.name;
    RemoveUnlockedTemporaries(folder.string(), name);
    FileReplacement how;
    how.target = where.target;
    how.temporary = (folder / ("." + name + ".XXXXXX")).string();
    how.folder = folder.string();
    how.mode = where.mode;
    how.lockTemporary = true;
    const ReplaceResult result =
        ReplaceFileContents(how, {reinterpret_cast<const char*>(data), size});
    if (!result.ok())
        throw XlsError("Could not save " + Quoted(path) + ": " + ErrnoText(result.error) + ".");
}

} // namespace

void WriteXls(const Workbook& book, const std::string& path) {
    std::unique_ptr<WriteBuffers> buffers =
        t_buffers ? std::move(t_buffers) : std::make_unique<WriteBuffers>();
    try {
        // Everything that can refuse the workbook happens before the file is touched.
        WorkbookStream(book, *buffers);
        const CompoundFile file(buffers->parts);
        ReplaceFile(path, file.data(), file.size());
    } catch (...) {
        if (t_keepBuffers)
            t_buffers = std::move(buffers);
        throw;
    }
    if (t_keepBuffers)
        t_buffers = std::move(buffers);
}

void KeepXlsWriteBuffers(bool keep) {
    t_keepBuffers = keep;
    if (!keep)
        t_buffers.reset();
}

} // namespace tessaly
