// Saving and opening a full day as an .xls workbook: 65,535 records in the
// detection list (5 cells each) and their times in the channel table, against
// Gnumeric's ssconvert turning the same file into CSV.
#include "bench/bench_support.h"
#include "core/channel_table.h"
#include "core/xls/xls_file.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using tessaly::bench::BestMs;
using tessaly::bench::Run;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRecords = 65535;

void FillDay(tessaly::Workbook& book) {
    tessaly::ChannelTable table(book);
    table.SetupSheets("DayTime", "LastDetection");
    table.SetColumnTitles();
    table.FinishSheetSetup();
    // Four channels, impulses 0.37 s apart from 07:00 on.
    const int start = 7 * 36000000;
    for (int i = 0; i < kRecords; ++i)
        table.BackupReceived(nullptr, ' ', i % 10000, i % 4, ' ', start + i * 3700,
                             " 0001  0  07:00:00.0000 00");
}

std::size_t CellCount(const tessaly::Worksheet& sheet) {
    std::size_t n = 0;
    sheet.forEachCell([&](int, int, std::string_view) { ++n; });
    return n;
}

} // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench_xls.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const std::string xls = (folder / "day.xls").string();

    tessaly::Workbook book;
    FillDay(book);
    std::size_t cells = 0;
    for (int s = 1; s <= book.sheetCount(); ++s)
        cells += CellCount(book.sheetAt(s));

    const double save = BestMs(7, [&] { tessaly::WriteXls(book, xls); });
    std::vector<tessaly::Worksheet> sheets;
    const double open = BestMs(7, [&] { tessaly::ReadXls(xls, sheets); });
    std::size_t back = 0;
    for (const auto& sheet : sheets)
        back += CellCount(sheet);
    if (back != cells) {
        std::fprintf(stderr, "read back %zu of %zu cells\n", back, cells);
        return 1;
    }

    std::printf("BENCH xls_save_%d %.1f ms\n", kRecords, save);
    std::printf("BENCH xls_open_%d %.1f ms\n", kRecords, open);
    std::printf("BENCH xls_file_size_%d %.0f KiB\n", kRecords,
                static_cast<double>(fs::file_size(xls)) / 1024.0);

    // The same file through Gnumeric: read the .xls, write one CSV per sheet.
    bool converted = true;
    const std::string csv = (folder / "sheet_%n.csv").string();
    const double ssconvert = BestMs(3, [&] {
        converted =
            Run({"ssconvert", "-S", "--export-type=Gnumeric_stf:stf_csv", xls, csv}) && converted;
    });
    if (converted) {
        std::printf("BENCH ssconvert_%d %.0f ms\n", kRecords, ssconvert);
        std::printf("BENCH xls_save_speedup_vs_ssconvert %.1f ratio\n", ssconvert / save);
        std::printf("BENCH xls_open_speedup_vs_ssconvert %.1f ratio\n", ssconvert / open);
    } else {
        std::fprintf(stderr, "ssconvert not available; no comparison\n");
    }

    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
