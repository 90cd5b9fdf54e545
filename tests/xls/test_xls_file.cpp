// Workbook files written and read back by our own writer and reader, the
// shared string table examined record by record, and the failures that must
// leave the former file whole.
#include "core/channel_table.h"
#include "core/xls/xls_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/xls/xls_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

namespace tessaly {
namespace {

using namespace xlstest;

// Failures are recorded as non-fatal expectations, so the caller still gets whatever sheets
// ReadXls filled in and can compare them.
std::vector<Worksheet> ReadBack(const std::string& path) {
    std::vector<Worksheet> sheets;
    EXPECT_EQ(ReadXls(path, sheets), 8);
    return sheets;
}

// ASSERT_EQ leaves only this helper when the counts differ, so the per-sheet loop never indexes
// past the shorter vector. Cells are compared through FirstDifference, which gives an empty string
// when both match. SCOPED_TRACE adds the sheet's name to every failure.
void ExpectSameSheets(const std::vector<Worksheet>& want, const std::vector<Worksheet>& got) {
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("sheet " + want[i].name());
        EXPECT_EQ(got[i].name(), want[i].name());
        EXPECT_EQ(FirstDifference(Cells(want[i]), Cells(got[i])), "");
        EXPECT_EQ(got[i].columnWidths(), want[i].columnWidths());
    }
}

// Builds the text by plain concatenation. A count of zero or less gives an empty string, and
// Repeat("ab", 3) gives "ababab".
std::string Repeat(std::string_view piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

TEST(XlsRoundTrip, SheetsNamesTextsGapsAndWidthsComeBack) {
    Worksheet day("DayTime");
    day.setText(1, 1, "1.0800"); // looks like a number, stays text
    day.setText(1, 5, "Zürich");
    // Column 256 and row kXlsMaxRows sit at the edges of what the writer takes. The refusal test
    // shows that one step past either is rejected.
    day.setText(1, 256, "last column");
    day.setText(7, 3, "Ωmega");
    day.setText(7, 4, "日本");
    // The emoji needs a UTF-16 surrogate pair, so both units must come back together.
    day.setText(8, 2, "🙂 smile");
    day.setText(9, 1, "  blanks around  ");
    // Separators, quotes and a newline must come back byte for byte, with no quoting added.
    day.setText(10, 1, "comma, \"quote\"\nnext line");
    day.setText(11, 1, "007");
    // Leading zeros and a leading '=' must stay plain text and not turn into a number or a
    // formula.
    day.setText(12, 1, "=1+1");
    day.setText(kXlsMaxRows, 2, "last row");
    day.setColumnWidth(1, 3450);
    day.setColumnWidth(2, 3450);
    day.setColumnWidth(3, 3450);
    day.setColumnWidth(10, 1000);
    // A width at the top of the 16-bit range, next to an ordinary 3450 and a small 1000.
    day.setColumnWidth(256, 0xFFFF);
    // A sheet with no cells must still come back as a named sheet of its own.
    Worksheet empty("Empty");
    Worksheet list("LastDetection");
    // r % 17 repeats the same seventeen texts, so many cells share one stored string. " " checks
    // that a lone blank is kept and not dropped as empty.
    for (int r = 1; r <= 300; ++r) {
        list.setText(r, 1, " ");
        list.setText(r, 2, std::to_string(r % 17));
        list.setText(r, 5, TimeCellText(r * 800, 4));
    }
    list.setColumnWidth(5, 3450);
    const std::vector<Worksheet> sheets{day, empty, list};

    TempFolder folder;
    const std::string path = folder.file("day.xls");
    WriteXls(BookOf(sheets), path);
    ExpectSameSheets(sheets, ReadBack(path));
    // Only the target remains in the folder, so no temporary file is left beside it.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"day.xls"});
}

TEST(XlsRoundTrip, ADayOfTheChannelTableComesBackIntoTheWorkbook) {
    Workbook book;
    ChannelTable table(book);
    table.SetupSheets("DayTime", "LastDetection");
    table.SetColumnTitles();
    table.FinishSheetSetup();
    // 3000 calls with arguments that vary with i fill both sheets the channel table set up.
    for (int i = 0; i < 3000; ++i)
        table.BackupReceived(nullptr, ' ', i % 10000, i % 5, ' ', 360000 + i * 1700,
                             " 0001  0  00:00:01.0000 00");

    TempFolder folder;
    const std::string path = folder.file("day.xls");
    WriteXls(book, path);
    Workbook opened;
    // The read-back sheets replace the new book's sheets and are then compared sheet by sheet with
    // the book that was written.
    opened.replaceSheets(ReadBack(path));
    ASSERT_EQ(opened.sheetCount(), 2);
    for (int s = 1; s <= 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(opened.sheetName(s), book.sheetName(s));
        EXPECT_EQ(FirstDifference(Cells(book.sheetAt(s)), Cells(opened.sheetAt(s))), "");
        EXPECT_EQ(opened.sheetAt(s).columnWidths(), book.sheetAt(s).columnWidths());
    }
    // Loading sheets read from disk must not mark the workbook as changed.
    EXPECT_FALSE(opened.modified());
}

// Each case lists the names given and the names expected after writing. Names are cut to 31 UTF-16
// units. Duplicates that differ only in case get " (n)", where n is the sheet's position.
// Characters the format forbids become '_', and empty names become "SheetN".
TEST(XlsRoundTrip, SheetNamesAreMadeFitForTheFormat) {
    const std::string thirty(30, 'x');
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> written;
    } cases[] = {
        {{"DayTime", "LastDetection"}, {"DayTime", "LastDetection"}},
        {{"Zürich", "Ωmega 日本"}, {"Zürich", "Ωmega 日本"}},
        {{std::string(40, 'a')}, {std::string(31, 'a')}},
        {{"Data", "DATA", "data"}, {"Data", "DATA (2)", "data (3)"}},
        {{"a/b:c*d?e[f]g\\h"}, {"a_b_c_d_e_f_g_h"}},
        {{"", ""}, {"Sheet1", "Sheet2"}},
        {{"'quoted'"}, {"_quoted_"}},
        // 30 characters and one of two UTF-16 units: the pair is not split.
        {{thirty + "🙂"}, {thirty}},
        {{thirty + "日本"}, {thirty + "日"}},
        {{std::string(31, 'b'), std::string(31, 'B')},
         {std::string(31, 'b'), std::string(27, 'B') + " (2)"}},
    };
    // The cut counts UTF-16 units, not bytes. Thirty x's plus an emoji (two units) would make 32,
    // so the whole pair is dropped. "日本" adds two single units, so only "日" fits. In the last
    // case, " (2)" takes four units, so 31 'B's shrink to 27.
    TempFolder folder;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        std::vector<Worksheet> sheets;
        for (const auto& name : c.names) {
            sheets.emplace_back(name);
            // The cell keeps the name as given, plus "!", which shows that only the sheet name is
            // changed on writing.
            sheets.back().setText(1, 1, name + "!");
        }
        // Each case writes its own file, names1.xls, names2.xls and so on, so no read sees an
        // earlier case.
        const std::string path = folder.file("names" + std::to_string(++n) + ".xls");
        WriteXls(BookOf(sheets), path);
        const auto back = ReadBack(path);
        ASSERT_EQ(back.size(), c.written.size());
        for (std::size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].name(), c.written[i]);
            EXPECT_EQ(back[i].text(1, 1), c.names[i] + "!");
        }
    }
}

// ------------------------------------------------ shared strings, record by record

struct SstLayout {
    // Each string decoded from the SST, in stored order, as UTF-16 units.
    std::vector<std::u16string> strings;
    std::vector<bool> wide; // how each string began: two bytes a character
    // The SST's own count of cell references, which can exceed the number of distinct strings.
    std::uint32_t total = 0;
    // Number of CONTINUE records that follow the SST.
    int continues = 0;
    int narrowSplits = 0; // strings whose characters go on in the next record
    // Strings that began two bytes a character and went on into a following record.
    int wideSplits = 0;
    std::string error; // the first breach of the format's rules
};

// Reads the SST of a workbook stream the way the format lays it down and checks
// its rules: no record longer than 8224 bytes, a string's header and first
// character in one record, a split string going on behind a flags byte, no
// two-byte character cut, and EXTSST pointing at the right strings.
SstLayout ReadSst(const std::string& stream) {
    // The first rule broken is stored in error. Later checks run only while error is empty, so the
    // earliest message is kept, except that "no SST" or "no EXTSST" replaces the record-length
    // message.
    SstLayout out;
    const auto records = Records(stream);
    std::size_t i = 0;
    // The length check covers every record in the stream, not only the SST's.
    for (const auto& r : records)
        if (r.size > 8224)
            out.error = "record longer than 8224 bytes";
    // Finds the first record of type 0x00FC, which this function treats as the SST.
    while (i < records.size() && records[i].type != 0x00FC)
        ++i;
    if (i == records.size()) {
        out.error = "no SST";
        return out;
    }
    struct Segment {
        // Each segment is the data part of one record: begin and end are stream positions, and
        // record is where that record's header starts, used for the EXTSST offsets.
        std::size_t record; // stream position of the record header
        std::size_t begin;
        std::size_t end;
    };
    // The SST's data begins 12 bytes in: the 4-byte record header, then the total count and the
    // distinct count, read just below.
    std::vector<Segment> segments{
        {records[i].pos, records[i].pos + 12, records[i].pos + 4 + records[i].size}};
    out.total = U32(stream, records[i].pos + 4);
    const std::uint32_t unique = U32(stream, records[i].pos + 8);
    std::size_t next = i + 1;
    // CONTINUE records carry no counts, so their data starts right after the 4-byte header.
    while (next < records.size() && records[next].type == 0x003C) {
        const auto& r = records[next++];
        segments.push_back({r.pos, r.pos + 4, r.pos + 4 + r.size});
        ++out.continues;
    }
    // EXTSST must come straight after the last CONTINUE, or straight after the SST when there is
    // none.
    if (next == records.size() || records[next].type != 0x00FF) {
        out.error = "no EXTSST after the SST";
        return out;
    }
    const auto& ext = records[next];
    // EXTSST data begins with a 16-bit count of strings per bucket, followed by 8-byte buckets.
    const unsigned perBucket = U16(stream, ext.pos + 4);

    std::size_t seg = 0;
    std::size_t at = segments[0].begin;
    std::vector<std::pair<std::size_t, std::size_t>> starts; // (stream pos, record pos)
    for (std::uint32_t k = 0; k < unique && out.error.empty(); ++k) {
        // A string that starts exactly at the end of a record begins in the next record with its
        // full header. No flags byte comes first here, unlike the mid-string case below.
        if (at == segments[seg].end && seg + 1 < segments.size())
            at = segments[++seg].begin;
        // The header is a 16-bit character count plus one flags byte, and all three bytes must lie
        // in one record.
        if (segments[seg].end - at < 3) {
            out.error = "string " + std::to_string(k) + ": header split";
            break;
        }
        // Remembers where each string starts, and in which record, for the EXTSST check after the
        // loop.
        starts.emplace_back(at, segments[seg].record);
        const unsigned count = U16(stream, at);
        const unsigned flags = static_cast<unsigned char>(stream[at + 2]);
        at += 3;
        // Only bit 0, two bytes a character, may be set. Any other flag would mean extra data this
        // reader does not skip.
        if ((flags & ~1U) != 0) {
            out.error = "string " + std::to_string(k) + ": unexpected flags";
            break;
        }
        bool wide = (flags & 1) != 0;
        // An empty string needs no character after its header. Any other string must have its
        // first whole character in the same record.
        if (count > 0 && segments[seg].end - at < (wide ? 2U : 1U)) {
            out.error = "string " + std::to_string(k) + ": header without its first character";
            break;
        }
        out.wide.push_back(wide);
        std::u16string text;
        bool split = false;
        while (text.size() < count) {
            // A string that goes on into the next record resumes behind a one-byte flags field.
            // That field can change the width for the rest of the string, so wide is read again.
            if (at == segments[seg].end) {
                if (++seg == segments.size()) {
                    out.error = "string " + std::to_string(k) + " runs past the SST";
                    break;
                }
                at = segments[seg].begin;
                wide = (static_cast<unsigned char>(stream[at++]) & 1) != 0;
                split = true;
            }
            // Room counts whole characters. A single byte left while reading two-byte characters
            // gives 0, which means a character would be cut.
            const std::size_t room = (segments[seg].end - at) / (wide ? 2 : 1);
            if (room == 0) {
                out.error = "string " + std::to_string(k) + ": a character is cut in two";
                break;
            }
            // Takes only as many characters as the string still lacks. The rest of the record then
            // belongs to the next string, or ends it.
            const std::size_t n = std::min<std::size_t>(room, count - text.size());
            for (std::size_t c = 0; c < n; ++c) {
                text.push_back(wide
                                   ? static_cast<char16_t>(U16(stream, at))
                                   : static_cast<char16_t>(static_cast<unsigned char>(stream[at])));
                at += wide ? 2 : 1;
            }
        }
        // A split is counted by the width the string began with, not the width it ended with.
        if (split)
            ++(out.wide.back() ? out.wideSplits : out.narrowSplits);
        out.strings.push_back(std::move(text));
    }
    // After the last string, reading must stand exactly at the end of the last record. Spare bytes
    // or an unread CONTINUE are both an error.
    if (out.error.empty() && (seg + 1 != segments.size() || at != segments[seg].end))
        out.error = "bytes left over after the last string";

    // EXTSST: a bucket for every perBucket strings, pointing at its first string.
    const std::size_t buckets = (ext.size - 2) / 8;
    if (out.error.empty() &&
        (perBucket < 8 || buckets != (unique + perBucket - 1) / perBucket || buckets > 128))
        out.error =
            "EXTSST has " + std::to_string(buckets) + " buckets of " + std::to_string(perBucket);
    // Bucket b holds the 4-byte stream position of string b * perBucket, then its 2-byte offset
    // from the start of its record. Because buckets is rounded up from unique / perBucket, that
    // index always exists.
    for (std::size_t b = 0; b < buckets && out.error.empty(); ++b) {
        const auto [pos, record] = starts[b * perBucket];
        if (U32(stream, ext.pos + 6 + b * 8) != pos ||
            U16(stream, ext.pos + 10 + b * 8) != pos - record)
            out.error = "EXTSST bucket " + std::to_string(b) + " points elsewhere";
    }
    return out;
}

TEST(XlsRoundTrip, SharedStringsCrossContinueRecordsWithinTheRules) {
    // 20,000 distinct texts of varying length, 8-bit and UTF-16 in turn, so
    // that record ends fall into headers, characters and both kinds of string
    // in every position; and single texts far longer than one record.
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
        case 0:
            // The number plus i % 97 x's varies the length. "ü" fits in one byte, so these strings
            // stay 8-bit.
            texts.push_back("Zürich " + n + std::string(static_cast<std::size_t>(i % 97), 'x'));
            break;
        case 1:
            texts.push_back("日本 " + n + Repeat("Ω", i % 89));
            break;
        case 2:
            texts.push_back(n);
            break;
        default:
            texts.push_back(Repeat("🙂", i % 23) + "#" + n);
            break;
        }
    }
    // 20,000 one-byte characters, more than two records of at most 8224 bytes can hold.
    texts.push_back(Repeat("ä", 20000));            // 8-bit, spans three records
    // Three characters repeated 7000 times. The Japanese ones force two bytes a character
    // throughout.
    texts.push_back(Repeat("日本ü", 7000));         // UTF-16, 21,000 characters
    texts.push_back(Repeat("ab🙂", 8000));        // pairs of units across records
    // A cell of exactly the largest length must be written without refusal.
    texts.push_back(Repeat("ö", kXlsMaxCellChars)); // the longest a cell holds

    Worksheet sheet("Strings");
    // Three texts to a row, in columns 1 to 3, so cell order is also the order in which strings
    // are met.
    for (std::size_t i = 0; i < texts.size(); ++i)
        sheet.setText(static_cast<int>(i / 3 + 1), static_cast<int>(i % 3 + 1), texts[i]);
    // The total count rises by one while the distinct count does not, which the checks after the
    // write confirm.
    sheet.setText(7000, 5, texts[7]); // a text used twice is stored once
    TempFolder folder;
    const std::string path = folder.file("strings.xls");
    WriteXls(BookOf({sheet}), path);

    const SstLayout sst = ReadSst(WorkbookStreamOf(path));
    ASSERT_EQ(sst.error, "");
    EXPECT_EQ(sst.total, texts.size() + 1);
    ASSERT_EQ(sst.strings.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::u16string want = Utf16(texts[i]);
        ASSERT_EQ(sst.strings[i], want) << "string " << i;
        // A string is two-byte only if some unit is above 0xFF. Latin-1 letters such as "ä" and
        // "ü" must stay 8-bit.
        const bool needsTwoBytes =
            std::any_of(want.begin(), want.end(), [](char16_t c) { return c > 0xFF; });
        EXPECT_EQ(sst.wide[i], needsTwoBytes) << "string " << i;
    }
    // These lower bounds show that the texts really crossed records, both in 8-bit and in two-byte
    // strings.
    EXPECT_GT(sst.continues, 50);
    EXPECT_GE(sst.narrowSplits, 3);
    EXPECT_GE(sst.wideSplits, 3);

    ExpectSameSheets({sheet}, ReadBack(path));
}

TEST(XlsRoundTrip, BytesThatAreNoUtf8AreWrittenAsReplacementCharacters) {
    // Each byte that starts no valid sequence becomes one U+FFFD; the valid
    // characters around it are kept.
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\x80", r + r},                                              // overlong NUL
        {"\xED\xA0\x80", r + r + r},                                      // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                              // beyond U+10FFFF
        {"x\xE2\x82", "x" + r + r},                                       // cut at the end
        {"\x80\xC3\xA9", r + "\xC3\xA9"},                                 // stray continuation
        {"\xF0\x9F\x98\x80\xE2\x82\xAC", "\xF0\x9F\x98\x80\xE2\x82\xAC"}, // valid
    };
    Worksheet sheet("Bytes");
    for (std::size_t i = 0; i < std::size(cases); ++i)
        sheet.setText(static_cast<int>(i + 1), 1, cases[i].first);
    TempFolder folder;
    const std::string path = folder.file("bytes.xls");
    WriteXls(BookOf({sheet}), path);
    const auto sheets = ReadBack(path);
    ASSERT_EQ(sheets.size(), 1U);
    // Each row read back must hold the expected UTF-8, with U+FFFD in place of every bad byte.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(sheets[0].text(static_cast<int>(i + 1), 1), cases[i].second) << "row " << i + 1;
}

// ------------------------------------------------ refusals and failures

struct OldFile {
    // Writes a one-sheet workbook to book.xls and keeps its exact bytes, so tests can prove a
    // failed write left it unchanged.
    explicit OldFile(const TempFolder& folder) : path(folder.file("book.xls")) {
        Worksheet sheet("Old");
        sheet.setText(1, 1, "former contents");
        WriteXls(BookOf({sheet}), path);
        bytes = ReadBytes(path);
    }
    std::string path;
    std::string bytes;
};

TEST(XlsWrite, RefusesWhatAnXlsCannotHoldBeforeTouchingTheFile) {
    const struct {
        const char* name;
        std::function<void(std::vector<Worksheet>&)> fill;
        // Each listed piece must appear somewhere in the error message.
        std::vector<std::string> told; // parts of the message
    } cases[] = {
        {"row past the last",
         [](auto& s) { s[1].setText(kXlsMaxRows + 1, 1, "x"); },
         {"LastDetection", "65537", "65536"}},
        {"row far past the last",
         [](auto& s) { s[0].setText(1000000, 3, "x"); },
         {"DayTime", "1000000"}},
        {"column past the last",
         [](auto& s) { s[0].setText(5, kXlsMaxCols + 1, "x"); },
         {"DayTime", "257", "row 5"}},
        {"text longer than a cell",
         [](auto& s) { s[1].setText(4, 2, std::string(kXlsMaxCellChars + 1, 'a')); },
         {"LastDetection", "row 4", "column 2", "32768"}},
        {"UTF-16 text longer than a cell",
         [](auto& s) { s[0].setText(3, 3, Repeat("🙂", 16384)); },
         {"DayTime", "row 3", "column 3", "32768"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const OldFile old(folder);
        std::vector<Worksheet> sheets{Worksheet("DayTime"), Worksheet("LastDetection")};
        // LastDetection gets 100 rows of real content before the faulty cell is added.
        for (int r = 1; r <= 100; ++r)
            sheets[1].setText(r, 1, std::to_string(r));
        c.fill(sheets);
        // A refused book must throw XlsError. Reaching the line after the write counts as a
        // failure.
        try {
            WriteXls(BookOf(sheets), old.path);
            ADD_FAILURE() << "written";
        } catch (const XlsError& e) {
            for (const auto& part : c.told)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        // The former file keeps every byte, and no temporary file stays beside it.
        EXPECT_EQ(ReadBytes(old.path), old.bytes);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"book.xls"});
    }
}

TEST(XlsWrite, AFolderOrTargetThatCannotTakeTheFileFailsWithoutLeftovers) {
    const struct {
        const char* name;
        // Each case prepares the folder and returns the path to write. needsNonRoot marks a case
        // that only a non-root user can see fail.
        std::function<std::string(const TempFolder&)> prepare; // returns the path to write
        bool needsNonRoot;
    } cases[] = {
        {"folder does not exist", [](const auto& f) { return f.file("missing/book.xls"); }, false},
        {"target is a folder",
         [](const auto& f) {
             fs::create_directory(f.file("book.xls"));
             return f.file("book.xls");
         },
         false},
        {"target is a folder, given with a slash",
         [](const auto& f) { return f.path().string() + "/"; }, false},
        {"folder is a file",
         [](const auto& f) {
             WriteBytes(f.file("plain"), "text");
             return f.file("plain/book.xls");
         },
         false},
        {"folder not writable",
         [](const auto& f) {
             const OldFile old(f);
             // The folder keeps read and search permission but loses write permission, so no entry
             // can be added to it or renamed in it.
             fs::permissions(f.path(), fs::perms::owner_read | fs::perms::owner_exec);
             return old.path;
         },
         true},
    };
    Worksheet sheet("DayTime");
    sheet.setText(1, 1, "new");
    const Workbook book = BookOf({sheet});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && ::geteuid() == 0) {
            // Root writes into any folder; the other cases cover refusal for root.
            continue;
        }
        TempFolder folder;
        const std::string path = c.prepare(folder);
        // Takes a snapshot of the folder's entries and of each regular file's bytes, so the failed
        // write must change neither.
        const auto before = folder.entries();
        std::map<std::string, std::string> contents;
        for (const auto& name : before)
            if (fs::is_regular_file(folder.path() / name))
                contents[name] = ReadBytes(folder.file(name));
        EXPECT_THROW(WriteXls(book, path), XlsError);
        EXPECT_EQ(folder.entries(), before);
        for (const auto& [name, bytes] : contents)
            EXPECT_EQ(ReadBytes(folder.file(name)), bytes) << name;
    }
}

// The file size limit stops the write midway, as a full disk does.
using test::FileSizeLimit;

TEST(XlsWrite, AWriteThatFailsMidwayKeepsTheFormerFile) {
    TempFolder folder;
    const OldFile old(folder);
    Worksheet big("DayTime");
    for (int r = 1; r <= 20000; ++r)
        big.setText(r, 1, "row " + std::to_string(r));
    const Workbook book = BookOf({big});
    {
        // The limit allows the old file's size plus 4096 bytes, which the 20,000-row book exceeds.
        // The limit ends with the enclosing block.
        const FileSizeLimit limit(old.bytes.size() + 4096);
        try {
            WriteXls(book, old.path);
            ADD_FAILURE() << "written";
        } catch (const XlsError& e) {
            // The message must name the file being written.
            EXPECT_NE(std::string(e.what()).find("book.xls"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(ReadBytes(old.path), old.bytes);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"book.xls"});
    // The former file must still read as a workbook, not merely match its old bytes.
    const auto back = ReadBack(old.path);
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(back[0].text(1, 1), "former contents");

    // Without the limit the same workbook replaces the file.
    WriteXls(book, old.path);
    // The last of the 20,000 rows must be present after the unlimited write.
    EXPECT_EQ(ReadBack(old.path)[0].text(20000, 1), "row 20000");
}

TEST(XlsWrite, ReplacingAFileKeepsItsPermissionsAndANewFileFollowsTheUmask) {
    Worksheet sheet("DayTime");
    sheet.setText(1, 1, "second");
    const Workbook book = BookOf({sheet});
    TempFolder folder;
    const OldFile old(folder);
    // Gives the old file mode 0640, which must survive replacement.
    fs::permissions(old.path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    WriteXls(book, old.path);
    EXPECT_EQ(ReadBack(old.path)[0].text(1, 1), "second");
    EXPECT_EQ(fs::status(old.path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const struct {
        mode_t umask;
        fs::perms mode;
    } cases[] = {
        {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read},
        {077, fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const auto& c : cases) {
        // The umask is restored right after the write so it does not leak into later code. A new
        // file gets 0666 without the umask bits: 022 gives 0644 and 077 gives 0600.
        const mode_t saved = ::umask(c.umask);
        const std::string path = folder.file("new" + std::to_string(c.umask) + ".xls");
        WriteXls(book, path);
        ::umask(saved);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, c.mode) << c.umask;
    }
}

// Overwrites 4 bytes right after the first occurrence of `signature`.
void Patch(std::string& bytes, const std::string& signature, std::uint32_t value) {
    // If the signature is missing, ASSERT_NE leaves only this helper. Bytes are written least
    // significant first.
    const auto at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos);
    for (int k = 0; k < 4; ++k)
        bytes[at + signature.size() + static_cast<std::size_t>(k)] =
            static_cast<char>((value >> (8 * k)) & 0xFF);
}

// Encodes v in little-endian order in its low `bytes` bytes. Le(6000, 4) gives 0x70, 0x17, 0x00,
// 0x00.
std::string Le(std::uint32_t v, int bytes) {
    std::string s;
    for (int k = 0; k < bytes; ++k)
        s += static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
}

TEST(XlsRead, WhatIsNoReadableWorkbookFailsAndLeavesTheSheets) {
    TempFolder folder;
    // A real workbook of 2,000 rows, 3 columns, all texts distinct, one sheet "Solo".
    Worksheet solo("Solo");
    for (int r = 1; r <= 2000; ++r)
        for (int c = 1; c <= 3; ++c)
            solo.setText(r, c, std::to_string(r) + "/" + std::to_string(c));
    const std::string real = folder.file("real.xls");
    WriteXls(BookOf({solo}), real);
    const std::string bytes = ReadBytes(real);

    // The SST's count of cells and of distinct texts, both 6,000 here.
    const std::string counts = Le(6000, 4) + Le(6000, 4);
    // Byte signatures located in the real file. Patch overwrites the four bytes that follow each
    // one.
    const std::string dimensions = std::string("\x00\x02\x0E\x00", 4) + Le(0, 4);
    const std::string boundSheet = std::string("\x85\x00\x0C\x00", 4);

    const struct {
        const char* name;
        std::function<std::string()> make; // returns the path to read
    } cases[] = {
        {"missing", [&] { return folder.file("missing.xls"); }},
        {"folder", [&] { return folder.path().string(); }},
        {"empty file",
         [&] {
             WriteBytes(folder.file("empty.xls"), "");
             return folder.file("empty.xls");
         }},
        {"text file",
         [&] {
             WriteBytes(folder.file("text.xls"), "Name,Value\nZürich,12\n");
             return folder.file("text.xls");
         }},
        {"first half",
         [&] {
             WriteBytes(folder.file("half.xls"), bytes.substr(0, bytes.size() / 2));
             return folder.file("half.xls");
         }},
        {"header only",
         [&] {
             WriteBytes(folder.file("head.xls"), bytes.substr(0, 512));
             return folder.file("head.xls");
         }},
        {"shared strings claim two billion texts",
         [&] {
             std::string b = bytes;
             const auto at = b.find(counts);
             EXPECT_NE(at, std::string::npos);
             if (at != std::string::npos)
                 b.replace(at + 4, 4, Le(0x7FFFFFF0, 4));
             WriteBytes(folder.file("sst.xls"), b);
             return folder.file("sst.xls");
         }},
        {"sheet claims two billion rows",
         [&] {
             std::string b = bytes;
             Patch(b, dimensions, 0x7FFFFFF0);
             WriteBytes(folder.file("dims.xls"), b);
             return folder.file("dims.xls");
         }},
        {"sheet starts past the end",
         [&] {
             std::string b = bytes;
             Patch(b, boundSheet, 0x00FFFFF0);
             WriteBytes(folder.file("sheetpos.xls"), b);
             return folder.file("sheetpos.xls");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        // The vector starts with one sheet named "kept", to prove that a failed read leaves the
        // caller's sheets as they were.
        std::vector<Worksheet> sheets{Worksheet("kept")};
        try {
            ReadXls(path, sheets);
            ADD_FAILURE() << "read";
        } catch (const XlsError& e) {
            // A failed read must explain itself with a non-empty message.
            EXPECT_NE(std::string(e.what()), "");
        }
        ASSERT_EQ(sheets.size(), 1U);
        EXPECT_EQ(sheets[0].name(), "kept");
    }
    // The untouched original reads.
    const auto back = ReadBack(real);
    ASSERT_EQ(back.size(), 1U);
    EXPECT_EQ(FirstDifference(Cells(solo), Cells(back[0])), "");
}

} // namespace
} // namespace tessaly
