// The session journal: every change to the table as compact entries, so that
// a session that ended abnormally (a crash, a kill, a power cut) can be rebuilt
// cell for cell. This file holds the entries only; tools/journal_file.h puts
// them on the disk.
//
// A journal is a head (the session, then the base: the workbook file the
// entries continue from, or every cell when there is none; the sheets' names,
// headings and widths; the placement state, the workbook's name and modified
// flag) followed by entries. Each entry is framed by its length and a CRC-32C,
// so that a reader keeps every whole entry before a cut or a damage and drops
// the rest. An entry is a record (the cells one record wrote, and the
// placement state after it), an edit (what the operator or a command changed
// within one turn of the event loop) or content (set-up that is neither).
#pragma once

#include "core/channel_table.h"
#include "core/workbook.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Where records go next and what each group measures against.
struct PlacementState {
    int tableRow = 1;
    int dataRow = 1;
    std::array<int, kChannels> groupRowTime{};

    bool operator==(const PlacementState&) const = default;
    static PlacementState Of(const ChannelTable& table);
    void ApplyTo(ChannelTable& table) const;
};

// The running copy a journal belongs to.
struct JournalSession {
    std::int64_t pid = 0;
    std::int64_t startMs = 0; // ms since the epoch
    std::string host;
    std::string version;
};

// The workbook file a journal continues from; empty `file`: none, the head
// holds every cell.
struct JournalBase {
    std::string file;
    std::int64_t fileBytes = 0;
    std::int64_t fileModifiedNs = 0;
    // The file's content as saved (SHA-256, hex): a restore continues from
    // the file only while it still holds exactly that. Empty in journals of
    // earlier versions, which have the size and the time only.
    std::string digest;
};

// The first bytes of every journal.
inline constexpr std::string_view kJournalMagic = "TESSALY JOURNAL 1\n";

// Turns the workbook's changes into journal entries. Attach it to the workbook
// (Workbook::setRecorder); the owner marks the records, takes the bytes once
// per turn of the event loop and writes them to the file.
class JournalWriter : public WorkbookRecorder {
public:
    // A journal's head for `book` as it is now: the session, the base, then
    // the sheets; with no base file, every cell follows.
    static std::string Head(const JournalSession& session, const JournalBase& base,
                            const Workbook& book, const PlacementState& state,
                            std::string_view workbookName);

    // The state the journal now holds (that of the last head or entry): what
    // the next entries are measured against.
    void Reset(const PlacementState& state);

    // Marks the cells written between the two calls as one record; the state
    // is that after it.
    void BeginRecord();
    void EndRecord(const PlacementState& state);

    // The workbook's file name changed (a save under a new name, an Open).
    void SetWorkbookName(std::string_view name);
    // Closes the open edit (with the placement state when it changed) and
    // appends every entry since the last call to `out`.
    void Take(std::string& out, const PlacementState& state);
    // Whether Take has something to hand over besides a changed state.
    bool HasPending() const { return !entries_.empty() || opsLen_ != 0; }
    // Called when the first change after a Take (or Reset) is recorded: the
    // owner's chance to arrange the next Take. Once per turn, not per cell.
    std::function<void()> OnPending;

    // Entries of each kind written since construction, for the figures.
    std::uint64_t Records() const { return records_; }
    std::uint64_t Edits() const { return edits_; }
    // Every sheet was replaced since the last head: the entries alone no
    // longer describe the table, so the owner must write a new head.
    bool NeedsHead() const { return needsHead_; }

    // WorkbookRecorder
    void textSet(int sheet, int row, int col, std::string_view text) override;
    void rangeCleared(int sheet, int row1, int col1, int row2, int col2) override;
    void sheetNamed(int sheet, std::string_view name) override;
    void sheetsInserted(int sheet, int count) override;
    void sheetsDeleted(int sheet, int count) override;
    void columnTitleSet(int sheet, int col, std::string_view title) override;
    void columnWidthSet(int sheet, int col, int width) override;
    void modifiedSet(bool modified) override;
    void sheetsReplaced() override;

private:
    void closeEntry(char type);
    char* room(std::size_t bytes);
    void pending();
    void done(const char* end);
    char* startOp(std::uint8_t op, std::size_t bytes);
    char* putText(char* p, std::string_view text);
    void putState(const PlacementState& state);

    std::string entries_; // framed entries not yet taken
    // The open entry: a place for its type, then its operations, in the
    // first opsLen_ bytes of ops_.
    std::string ops_;
    std::size_t opsLen_ = 0;
    // Where the open entry's last text stands in ops_: the same text again
    // (a time in both sheets) is written once.
    std::size_t lastTextPos_ = 0;
    std::size_t lastTextSize_ = 0;
    bool inRecord_ = false;
    // The open run of cells of one row: further cells of that row join it.
    int runSheet_ = 0;
    int runRow_ = 0;
    PlacementState state_;
    std::uint64_t records_ = 0;
    std::uint64_t edits_ = 0;
    bool needsHead_ = false;
    bool pendingTold_ = false; // OnPending was called since the last Take
};

// What a journal holds, for the question at start and the tool.
struct JournalSummary {
    bool headRead = false; // false: not a journal, or damaged in its head
    JournalSession session;
    JournalBase base;
    std::string workbookName;
    std::uint64_t records = 0;
    std::uint64_t edits = 0;
    std::uint64_t cellsInHead = 0; // cells the head holds itself (no base file)
    int highestRow = 0;            // the highest row an entry names
    std::size_t goodBytes = 0;     // bytes of the whole entries read
    std::size_t droppedBytes = 0;  // bytes after the first damage or cut
};

// Reads the base file's sheets; throws std::exception with the reason.
using JournalBaseReader = std::function<std::vector<Worksheet>(const std::string& file)>;

class JournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a journal without rebuilding anything.
JournalSummary SummarizeJournal(std::string_view bytes);

// Rebuilds the table a journal describes into `book` (through its ordinary
// operations, so that a recorder attached to it records the rebuilt table)
// and `state`, `workbookName`. A base file that cannot be read leaves its
// cells out and says why in `baseProblem`; the entries are applied all the
// same. Returns the summary; throws JournalError only when the head cannot be
// read (then nothing was changed).
JournalSummary RestoreJournal(std::string_view bytes, Workbook& book, PlacementState& state,
                              std::string& workbookName, const JournalBaseReader& readBase,
                              std::string& baseProblem);

} // namespace tessaly
