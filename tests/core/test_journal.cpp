// The session journal's entries: a day of records and edits rebuilt cell for
// cell, a journal cut anywhere, damage, and a base file.
#include "core/journal.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace tessaly {
namespace {

// Everything a restore must give back, in a form that compares whole.
struct Table {
    std::vector<std::string> names;
    std::map<std::tuple<int, int, int>, std::string> cells;
    std::vector<std::vector<std::pair<int, std::string>>> titles;
    std::vector<std::vector<std::pair<int, int>>> widths;
    bool modified = false;
    PlacementState state;
    std::string workbookName;

    bool operator==(const Table&) const = default;
};

Table Capture(const Workbook& book, const PlacementState& state, const std::string& name) {
    Table t;
    for (int s = 1; s <= book.sheetCount(); ++s) {
        const Worksheet& sheet = book.sheetAt(s);
        t.names.push_back(sheet.name());
        sheet.forEachCell([&](int row, int col, std::string_view text) {
            t.cells[{s, row, col}] = std::string(text);
        });
        t.titles.push_back(sheet.columnTitles());
        t.widths.push_back(sheet.columnWidths());
    }
    t.modified = book.modified();
    t.state = state;
    t.workbookName = name;
    return t;
}

std::ostream& operator<<(std::ostream& os, const Table& t) {
    os << t.cells.size() << " cells, rows " << t.state.tableRow << "/" << t.state.dataRow
       << ", modified " << t.modified << ", name '" << t.workbookName << "'";
    for (const auto& [at, text] : t.cells)
        os << "\n  " << std::get<0>(at) << ":" << std::get<1>(at) << ":" << std::get<2>(at) << " "
           << text;
    return os;
}

std::vector<Worksheet> NoBase(const std::string& file) {
    throw std::runtime_error("no file " + file);
}

// A session as the window runs it: the table set up, the journal's head, then
// records and edits, the bytes taken once per "turn".
class Session {
public:
    Session() : table(book) {
        table.SetupSheets("DayTime", "LastDetection");
        table.ResetRows();
        table.SetColumnTitles();
        table.FinishSheetSetup();
        StartJournal({});
    }
    void StartJournal(const JournalBase& base) {
        bytes = JournalWriter::Head({4242, 1700000000000, "host", "1.0"}, base, book,
                                    PlacementState::Of(table), name);
        writer.Reset(PlacementState::Of(table));
        book.setRecorder(&writer);
    }
    void Record(int channel, int time, int start = 1) {
        writer.BeginRecord();
        table.BackupReceived(nullptr, ' ', start, channel, ' ', time, "line");
        writer.EndRecord(PlacementState::Of(table));
    }
    // One turn of the event loop ends: its entries go to the "file".
    void Turn() {
        writer.Take(bytes, PlacementState::Of(table));
        ends.push_back(bytes.size());
        tables.push_back(Now());
    }
    Table Now() const { return Capture(book, PlacementState::Of(table), name); }

    Workbook book;
    ChannelTable table;
    JournalWriter writer;
    std::string name;
    std::string bytes;
    std::vector<std::size_t> ends;
    std::vector<Table> tables; // the table at each end
};

Table Restore(std::string_view bytes, JournalSummary* summary = nullptr,
              const JournalBaseReader& base = NoBase) {
    Workbook book;
    PlacementState state;
    std::string name;
    std::string problem;
    const JournalSummary s = RestoreJournal(bytes, book, state, name, base, problem);
    if (summary != nullptr)
        *summary = s;
    return Capture(book, state, name);
}

// A day in small: records of several channels, edits of every kind between
// them, a language change's renames, a cleared range, a record landing below
// an edited cell.
void ADay(Session& s) {
    s.Turn();
    s.Record(0, 360000000, 12);
    s.Record(1, 360004000, 12);
    s.Turn();
    s.book.setTextAt(kChannelTableSheet, 1, 12, "12"); // a bib
    s.book.setTextAt(kChannelTableSheet, 1, 13, "Müller, Ann");
    s.Turn();
    for (int i = 0; i < 20; ++i)
        s.Record(i % 3, 370000000 + i * 123457, 100 + i);
    s.Turn();
    s.book.setSheet(kChannelTableSheet);
    s.book.clearRange(3, 1, 4, 2, 0);
    s.book.setColumnWidth(5, 4000);
    s.book.setTextAt(kDetectionListSheet, 2, 7, "a note\nover two lines");
    s.Record(2, 380000000);
    s.book.setSheetName(1, "Tageszeit");
    s.book.setColumnTitleAt(kChannelTableSheet, 3, "C9");
    s.Turn();
    s.table.ResetRows(); // as Clear Table does, after emptying the sheets
    s.book.setSheet(kDetectionListSheet);
    s.book.clearRange(1, 1, 100, 10, 0);
    s.book.setSheet(kChannelTableSheet);
    s.book.clearRange(1, 1, 100, 20, 0);
    s.Turn();
    s.Record(5, 390000000, 7);
    s.Record(5, 390000001, 8);
    s.Turn();
}

TEST(Journal, ADayIsRebuiltCellForCell) {
    Session s;
    ADay(s);
    JournalSummary summary;
    EXPECT_EQ(Restore(s.bytes, &summary), s.Now());
    EXPECT_TRUE(summary.headRead);
    EXPECT_EQ(summary.records, 25U);
    EXPECT_EQ(summary.edits, 4U);
    EXPECT_EQ(summary.droppedBytes, 0U);
    EXPECT_EQ(summary.goodBytes, s.bytes.size());
    EXPECT_EQ(summary.session.pid, 4242);
    EXPECT_EQ(summary.session.host, "host");
    EXPECT_EQ(SummarizeJournal(s.bytes).records, 25U);
}

// Cut at every byte: the restore gives the table as it was after the last
// turn whose entries are whole, and says how much it dropped.
TEST(Journal, ACutAnywhereKeepsEveryWholeEntryBeforeIt) {
    Session s;
    ADay(s);
    const std::size_t headEnd = s.ends.front();
    for (std::size_t cut = headEnd; cut <= s.bytes.size(); ++cut) {
        std::size_t turn = 0;
        while (turn + 1 < s.ends.size() && s.ends[turn + 1] <= cut)
            ++turn;
        JournalSummary summary;
        const Table restored = Restore(std::string_view(s.bytes).substr(0, cut), &summary);
        // Entries inside a turn are whole too: at least that turn's table,
        // at most the next one's.
        if (cut == s.ends[turn]) {
            ASSERT_EQ(restored, s.tables[turn]) << "cut at " << cut;
            ASSERT_EQ(summary.droppedBytes, 0U) << cut;
        }
        ASSERT_EQ(summary.goodBytes + summary.droppedBytes, cut) << cut;
        ASSERT_LE(summary.goodBytes, cut);
        ASSERT_GE(summary.goodBytes, s.ends[turn]) << cut;
    }
}

TEST(Journal, EachRecordIsOneEntryThatACutDropsWhole) {
    Session s;
    s.Turn();
    std::vector<std::size_t> ends{s.bytes.size()};
    std::vector<Table> tables{s.Now()};
    for (int i = 0; i < 5; ++i) {
        s.Record(i, 360000000 + i * 10000, 10 + i);
        s.writer.Take(s.bytes, PlacementState::Of(s.table));
        ends.push_back(s.bytes.size());
        tables.push_back(s.Now());
    }
    for (std::size_t r = 1; r < ends.size(); ++r)
        for (std::size_t cut = ends[r - 1]; cut < ends[r]; ++cut) {
            JournalSummary summary;
            ASSERT_EQ(Restore(std::string_view(s.bytes).substr(0, cut), &summary), tables[r - 1])
                << "cut at " << cut;
            ASSERT_EQ(summary.records, r - 1);
            ASSERT_EQ(summary.droppedBytes, cut - ends[r - 1]);
        }
}

TEST(Journal, DamageStopsTheRestoreThere) {
    Session s;
    s.Turn();
    s.Record(0, 360000000);
    s.Turn();
    const Table before = s.tables.back();
    const std::size_t good = s.bytes.size();
    s.Record(1, 360010000);
    s.Record(2, 360020000);
    s.Turn();
    std::string damaged = s.bytes;
    damaged[good + 5] = static_cast<char>(damaged[good + 5] ^ 0x20);
    JournalSummary summary;
    EXPECT_EQ(Restore(damaged, &summary), before);
    EXPECT_EQ(summary.records, 1U);
    EXPECT_EQ(summary.droppedBytes, damaged.size() - good);
}

TEST(Journal, AnythingButAJournalIsRefusedUntouched) {
    for (const std::string& bytes :
         {std::string(), std::string("PK\3\4 a zip"), std::string(kJournalMagic),
          std::string(kJournalMagic) + "\x05SXXXX\0\0\0\0"}) {
        Workbook book;
        book.setText(1, 1, "kept");
        PlacementState state;
        std::string name = "kept.xls";
        std::string problem;
        EXPECT_THROW(RestoreJournal(bytes, book, state, name, NoBase, problem), JournalError);
        EXPECT_EQ(book.text(1, 1), "kept");
        EXPECT_EQ(name, "kept.xls");
        EXPECT_FALSE(SummarizeJournal(bytes).headRead);
    }
}

// After a save the journal starts again from the saved file: the file's cells
// and the entries after it give the table; the names and headings are the
// journal's own.
TEST(Journal, ABaseFileAndTheEntriesAfterIt) {
    Session s;
    s.Record(0, 360000000);
    s.Record(1, 360010000);
    s.name = "/data/race.xls";
    s.book.setModified(false);
    std::vector<Worksheet> saved;
    for (int i = 1; i <= s.book.sheetCount(); ++i)
        saved.push_back(s.book.sheetAt(i));
    saved[0].setName("shortened"); // as a file may hold it
    s.StartJournal({"/data/race.xls", 1234, 5678, {}});
    s.Turn();
    s.Record(2, 360020000);
    s.book.setTextAt(kChannelTableSheet, 1, 12, "77");
    s.Turn();
    const auto reader = [&saved](const std::string& file) {
        EXPECT_EQ(file, "/data/race.xls");
        return saved;
    };
    JournalSummary summary;
    EXPECT_EQ(Restore(s.bytes, &summary, reader), s.Now());
    EXPECT_EQ(summary.base.file, "/data/race.xls");
    EXPECT_EQ(summary.base.fileBytes, 1234);
    EXPECT_EQ(summary.records, 1U);
    EXPECT_EQ(summary.workbookName, "/data/race.xls");
    EXPECT_TRUE(s.Now().modified);

    // Without its file the entries still come back, and the reason is told.
    Workbook book;
    PlacementState state;
    std::string name;
    std::string problem;
    RestoreJournal(s.bytes, book, state, name, NoBase, problem);
    EXPECT_EQ(problem, "no file /data/race.xls");
    EXPECT_EQ(book.textAt(kChannelTableSheet, 1, 12), "77");
    EXPECT_EQ(book.textAt(kChannelTableSheet, 1, 1), "");
    EXPECT_EQ(state, PlacementState::Of(s.table));
}

// Rebuilding through the workbook's own operations lets a new journal record
// the rebuilt table: the restored session's journal restores the same.
TEST(Journal, ARestoredTableIsJournaledAgain) {
    Session s;
    ADay(s);
    Workbook book;
    JournalWriter writer;
    book.setRecorder(&writer);
    PlacementState state;
    std::string name;
    std::string problem;
    RestoreJournal(s.bytes, book, state, name, NoBase, problem);
    EXPECT_TRUE(writer.NeedsHead());
    const std::string again = JournalWriter::Head({1, 2, "h", "v"}, {}, book, state, name);
    EXPECT_EQ(Restore(again), s.Now());
}

TEST(Journal, TheWorkbookNameFollowsSavesUnderNewNames) {
    Session s;
    s.Record(0, 360000000);
    s.writer.SetWorkbookName("/data/a.xls");
    s.name = "/data/a.xls";
    s.Turn();
    JournalSummary summary = SummarizeJournal(s.bytes);
    EXPECT_EQ(summary.workbookName, "/data/a.xls");
    EXPECT_EQ(Restore(s.bytes), s.Now());
}

} // namespace
} // namespace tessaly

namespace tessaly {
namespace {

// CRC-32C, bit by bit, to frame a head as an earlier version wrote it.
std::uint32_t Crc32cSlow(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0x82F63B78U & (0U - (crc & 1U)));
    }
    return ~crc;
}

// The digest of the workbook file goes with the base; a head written before
// it existed (no digest at the end of the base) is still read, with none.
TEST(JournalHead, TheBaseKeepsTheFilesDigestAndEarlierHeadsStillRead) {
    Workbook book;
    book.insertSheets(1, 2);
    JournalBase base{"/data/race.xls", 12345, 1700000000123456789, std::string(64, 'a')};
    const std::string head = JournalWriter::Head({7, 8, "h", "v"}, base, book, {}, "race.xls");
    const JournalSummary read = SummarizeJournal(head);
    ASSERT_TRUE(read.headRead);
    EXPECT_EQ(read.base.file, base.file);
    EXPECT_EQ(read.base.fileBytes, base.fileBytes);
    EXPECT_EQ(read.base.fileModifiedNs, base.fileModifiedNs);
    EXPECT_EQ(read.base.digest, base.digest);

    // The same head without its digest, framed again as an earlier version did.
    base.digest.clear();
    const std::string current = JournalWriter::Head({7, 8, "h", "v"}, base, book, {}, "race.xls");
    std::size_t at = kJournalMagic.size();
    const auto frameLength = [&](std::size_t pos) {
        EXPECT_LT(static_cast<unsigned char>(current[pos]), 0x80) << "a short payload";
        return static_cast<std::size_t>(static_cast<unsigned char>(current[pos]));
    };
    at += 1 + frameLength(at) + 4; // the session
    const std::size_t length = frameLength(at);
    std::string payload = current.substr(at + 1, length);
    ASSERT_EQ(payload.back(), '\0'); // the empty digest
    payload.pop_back();
    std::string earlier = current.substr(0, at);
    earlier.push_back(static_cast<char>(payload.size()));
    earlier += payload;
    const std::uint32_t crc = Crc32cSlow(payload);
    for (int k = 0; k < 4; ++k)
        earlier.push_back(static_cast<char>((crc >> (8 * k)) & 0xFFU));
    earlier += current.substr(at + 1 + length + 4);
    const JournalSummary old = SummarizeJournal(earlier);
    ASSERT_TRUE(old.headRead);
    EXPECT_EQ(old.base.file, base.file);
    EXPECT_EQ(old.base.fileBytes, base.fileBytes);
    EXPECT_EQ(old.base.digest, "");
    EXPECT_EQ(old.workbookName, "race.xls");
}

} // namespace
} // namespace tessaly
