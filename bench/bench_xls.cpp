// Saving and opening a full day as an .xls workbook: 65,535 records in the
// detection list (5 cells each) and their times in the channel table, each
// direction against Gnumeric's ssconvert doing the same on the same cells:
// our save against ssconvert writing the .xls from the sheets as CSV, our
// open against ssconvert reading our .xls into CSV.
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
#include <fstream>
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

// One sheet as CSV, every cell as its text, quoted where CSV needs it.
void WriteCsv(const tessaly::Worksheet& sheet, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    int lastRow = 0;
    int lastCol = 0;
    const auto quoted = [](std::string_view text) {
        if (text.find_first_of(",\"\r\n") == std::string_view::npos)
            return std::string(text);
        std::string q = "\"";
        for (const char c : text)
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        return q + "\"";
    };
    sheet.forEachCell([&](int row, int col, std::string_view text) {
        for (; lastRow < row; ++lastRow, lastCol = 0)
            if (lastRow > 0)
                out << "\n";
        for (; lastCol < col - 1; ++lastCol)
            out << (lastCol > 0 ? "," : "");
        out << (col > 1 ? "," : "") << quoted(text);
        lastCol = col;
    });
    out << "\n";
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

    // As the window's saving thread does, the writer keeps its buffers from
    // one save to the next.
    tessaly::KeepXlsWriteBuffers(true);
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

    // Gnumeric on the same cells, each direction: the sheets as CSV written
    // into one .xls (our save's work), and our .xls read into one CSV per
    // sheet (our open's work).
    std::vector<std::string> csvs;
    for (int s = 1; s <= book.sheetCount(); ++s) {
        csvs.push_back((folder / ("sheet" + std::to_string(s) + ".csv")).string());
        WriteCsv(book.sheetAt(s), csvs.back());
    }
    bool saved = true;
    const std::string peerXls = (folder / "peer.xls").string();
    const double peerSave = BestMs(3, [&] {
        std::error_code ec;
        fs::remove(peerXls, ec);
        std::vector<std::string> args = {"ssconvert", "--merge-to=" + peerXls};
        args.insert(args.end(), csvs.begin(), csvs.end());
        saved = Run(args, true) && fs::exists(peerXls) && saved;
    });
    bool opened = true;
    const std::string csv = (folder / "open_%n.csv").string();
    const double peerOpen = BestMs(3, [&] {
        opened = Run({"ssconvert", "-S", "--export-type=Gnumeric_stf:stf_csv", xls, csv}, true) &&
                 opened;
    });
    if (saved && opened) {
        std::printf("BENCH ssconvert_save_%d %.0f ms\n", kRecords, peerSave);
        std::printf("BENCH ssconvert_open_%d %.0f ms\n", kRecords, peerOpen);
        std::printf("BENCH xls_save_speedup_vs_ssconvert %.1f ratio\n", peerSave / save);
        std::printf("BENCH xls_open_speedup_vs_ssconvert %.1f ratio\n", peerOpen / open);
    } else {
        std::fprintf(stderr, "ssconvert not available or failed; no comparison\n");
    }

    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
