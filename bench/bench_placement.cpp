// Records placed per second through the record sink on the workbook model
// without a view, and the memory a record takes in both sheets.
#include "core/channel_table.h"

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Record {
    int channel;
    int time;
};

// A day of impulses on four channels, 0.08 s apart, from just after midnight.
std::vector<Record> Day(int count) {
    std::vector<Record> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        records.push_back({i % 4, 10000 + i * 800});
    return records;
}

double SecondsPlacing(const std::vector<Record>& records) {
    tessaly::Workbook book;
    tessaly::ChannelTable table(book);
    table.SetupSheets("DayTime", "LastDetection");
    table.ResetRows();
    table.SetColumnTitles();
    table.FinishSheetSetup();
    const auto start = Clock::now();
    int number = 0;
    for (const Record& r : records)
        table.BackupReceived(nullptr, ' ', ++number % 10000, r.channel, ' ', r.time,
                             " 0001  0  00:00:01.0000 00");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of several rounds, each placing `count` records into a fresh table.
double NanosecondsPerRecord(int count, int rounds) {
    const auto records = Day(count);
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        double seconds = 0;
        // Small counts are repeated to about 100000 records a round: 1000 records run 100 times,
        // 100000 or more once.
        const int repeats = count >= 100000 ? 1 : 100000 / count;
        for (int j = 0; j < repeats; ++j)
            seconds += SecondsPlacing(records);
        best = std::min(best, seconds / repeats);
    }
    // The best round's seconds per placing, turned into nanoseconds per record.
    return best * 1e9 / count;
}

std::size_t HeapInUse() {
    // glibc's count of bytes in allocated heap chunks.
    return mallinfo2().uordblks;
}

} // namespace

int main() {
    const double ns1k = NanosecondsPerRecord(1000, 5);
    const double ns100k = NanosecondsPerRecord(100000, 3);
    const double ns1m = NanosecondsPerRecord(1000000, 3);
    std::printf("BENCH placement_1k %.3g records/s\n", 1e9 / ns1k);
    std::printf("BENCH placement_100k %.3g records/s\n", 1e9 / ns100k);
    std::printf("BENCH placement_1m %.3g records/s\n", 1e9 / ns1m);
    std::printf("BENCH placement_cost_ratio_1m_to_1k %.2f ratio\n", ns1m / ns1k);

    // The records are made before the first heap reading so their own vector is not counted.
    const auto records = Day(1000000);
    const std::size_t before = HeapInUse();
    {
        tessaly::Workbook book;
        tessaly::ChannelTable table(book);
        table.SetupSheets("DayTime", "LastDetection");
        int number = 0;
        for (const Record& r : records)
            table.BackupReceived(nullptr, ' ', ++number % 10000, r.channel, ' ', r.time, "");
        // Read inside the scope, while the book and table still hold every placed record.
        const std::size_t after = HeapInUse();
        std::printf("BENCH memory_per_record %.1f bytes\n",
                    static_cast<double>(after - before) / static_cast<double>(records.size()));
    }
    return 0;
}
