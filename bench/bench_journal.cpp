// The session journal on the record path: records placed per second with the
// journal off and on (its entries taken once per "turn" of 256 records and
// appended to a real file, flushed in groups by its thread), the journal's
// bytes per record, and its disk flushes per second while records pour in.
#include "core/journal.h"
#include "tools/journal_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTurn = 256; // records per turn of the event loop under load

struct Run {
    double seconds = 0;
    std::uint64_t journalBytes = 0;
};

// A table set up as at start-up, with the journal on when `folder` is given.
struct Day {
    explicit Day(const std::string* folder) : table(book) {
        table.SetupSheets("DayTime", "LastDetection");
        table.ResetRows();
        table.SetColumnTitles();
        table.FinishSheetSetup();
        if (folder == nullptr)
            return;
        const tessaly::PlacementState state = tessaly::PlacementState::Of(table);
        if (!file.Create(*folder,
                         tessaly::JournalWriter::Head({1, 0, "bench", "0"}, {}, book, state, "")))
            std::exit(1);
        writer.Reset(state);
        book.setRecorder(&writer);
        on = true;
    }
    ~Day() {
        book.setRecorder(nullptr);
        if (on)
            file.Remove();
    }
    Day(const Day&) = delete;
    Day& operator=(const Day&) = delete;

    void Record(int i) {
        if (on)
            writer.BeginRecord();
        table.BackupReceived(nullptr, ' ', (i + 1) % 10000, i % 4, ' ', 10000 + (i % 1000000) * 800,
                             " 0001  0  00:00:01.0000 00");
        if (on)
            writer.EndRecord(tessaly::PlacementState::Of(table));
    }
    // The end of a turn of the event loop: the turn's entries reach the file.
    void Turn() {
        if (!on)
            return;
        writer.Take(pending, tessaly::PlacementState::Of(table));
        file.Append(pending);
        pending.clear();
    }

    tessaly::Workbook book;
    tessaly::ChannelTable table;
    tessaly::JournalWriter writer;
    tessaly::JournalFile file;
    std::string pending;
    bool on = false;
};

Run Place(int count, const std::string* folder) {
    Day day(folder);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        day.Record(i);
        if ((i + 1) % kTurn == 0)
            day.Turn();
    }
    day.Turn();
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.journalBytes = day.on ? day.file.BytesWritten() : 0;
    return run;
}

} // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/tessaly-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return 1;

    constexpr int kRecords = 1000000;
    double off = 1e300;
    double on = 1e300;
    Run withJournal;
    // Rounds in turn, so that a busy moment of the machine weighs on both.
    for (int round = 0; round < 5; ++round) {
        off = std::min(off, Place(kRecords, nullptr).seconds);
        const Run r = Place(kRecords, &folder);
        if (r.seconds < on) {
            on = r.seconds;
            withJournal = r;
        }
    }
    std::printf("BENCH placement_journal_off_1m %.3g records/s\n", kRecords / off);
    std::printf("BENCH placement_journal_on_1m %.3g records/s\n", kRecords / on);
    std::printf("BENCH placement_journal_cost %.1f %%\n", (on / off - 1) * 100);
    // The head is in the figure too; a million records make it small.
    std::printf("BENCH journal_bytes_per_record %.1f bytes\n",
                static_cast<double>(withJournal.journalBytes) / kRecords);

    // Records pouring in for three seconds, a turn every millisecond: the
    // journal's disk flushes.
    double seconds = 0;
    std::uint64_t syncs = 0;
    {
        Day day(&folder);
        const auto start = Clock::now();
        int i = 0;
        while (Clock::now() - start < std::chrono::seconds(3)) {
            for (int k = 0; k < kTurn; ++k)
                day.Record(i++);
            day.Turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        syncs = day.file.Syncs();
    }
    std::printf("BENCH journal_flushes_per_second %.2f flushes/s\n",
                static_cast<double>(syncs) / seconds);
    ::rmdir(folder.c_str());
    return 0;
}
