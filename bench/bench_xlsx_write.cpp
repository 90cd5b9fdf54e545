// Saving as .xlsx: 65,535 rows of 5 text cells (a full .xls sheet) and
// 1,048,576 rows (a full .xlsx sheet) with the peak memory of that save; and,
// where installed, Python's XlsxWriter writing the same 65,535 rows and
// Gnumeric's ssconvert turning them from CSV into .xlsx, for comparison.
//
//   xlsx_save_65535, xlsx_save_1048576: WriteXlsx, best of a few rounds (ms)
//   xlsx_save_1048576_peak_rss: the process's peak resident memory during
//     that save, the workbook in memory included (MB)
//   xlsx_save_1048576_rss_growth: that peak above the resident memory just
//     before the save (MB)
//   xlsx_file_1048576: the size of the file (MB)
//   xlsx_save_65535_faster_than_*: a peer's time over ours, in the same run
#include "bench/bench_support.h"
#include "core/xlsx/xlsx_file.h"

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

// The five texts of row r (from 1); the Python script below makes the same.
std::string Text(int r, int c) {
    switch (c) {
    case 1:
        return std::to_string(r);
    case 2:
        return "C" + std::to_string(r % 4);
    case 3: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%04d", (7 + r / 36000) % 24,
                      r / 600 % 60, r / 10 % 60, r * 37 % 10000);
        return buffer;
    }
    case 4:
        return r % 10 == 0 ? "Start" : "Zwischenzeit";
    default:
        return "0001  0  " + std::to_string(r % 1000);
    }
}

tessaly::Workbook Rows(int rows) {
    tessaly::Worksheet sheet("LastDetection");
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= 5; ++c)
            sheet.setText(r, c, Text(r, c));
    sheet.setColumnWidth(3, 3450);
    tessaly::Workbook book;
    book.replaceSheets({tessaly::Worksheet("DayTime"), std::move(sheet)});
    return book;
}

// The same rows made first, then written three times, the best time taken
// inside Python so that neither the interpreter's start nor the making of
// the texts counts.
const char* const kPythonRows = R"(import sys, time, xlsxwriter
rows = int(sys.argv[2])
data = [[str(r), "C%d" % (r % 4),
         "%02d:%02d:%02d.%04d" % ((7 + r // 36000) % 24, r // 600 % 60, r // 10 % 60,
                                  r * 37 % 10000),
         "Start" if r % 10 == 0 else "Zwischenzeit", "0001  0  %d" % (r % 1000)]
        for r in range(1, rows + 1)]
best = 1e300
for _ in range(3):
    t0 = time.perf_counter()
    book = xlsxwriter.Workbook(sys.argv[1], {"constant_memory": True})
    book.add_worksheet("DayTime")
    sheet = book.add_worksheet("LastDetection")
    sheet.set_column(2, 2, 12.77)
    for r, texts in enumerate(data):
        for c, text in enumerate(texts):
            sheet.write_string(r, c, text)
    book.close()
    best = min(best, (time.perf_counter() - t0) * 1000)
open(sys.argv[3], "w").write("%.1f" % best)
)";

// A "VmRSS:" or "VmHWM:" figure of /proc/self/status, in MB.
double StatusMb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return 0;
}

} // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench-xlsx.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path folder(pattern);
    const std::string path = (folder / "day.xlsx").string();

    double save = 0;
    {
        const tessaly::Workbook book = Rows(65535);
        save = BestMs(5, [&] { tessaly::WriteXlsx(book, path); });
        std::printf("BENCH xlsx_save_65535 %.1f ms\n", save);
        std::printf("BENCH xlsx_file_65535 %.2f MB\n",
                    static_cast<double>(fs::file_size(path)) / 1e6);
    }

    if (::access("/usr/bin/python3", X_OK) == 0 &&
        Run({"/usr/bin/python3", "-c", "import xlsxwriter"})) {
        const std::string script = (folder / "rows.py").string();
        std::ofstream(script) << kPythonRows;
        const std::string out = (folder / "python.xlsx").string();
        const std::string timing = (folder / "python.txt").string();
        double ms = 0;
        if (Run({"/usr/bin/python3", script, out, "65535", timing}) &&
            (std::ifstream(timing) >> ms) && ms > 0) {
            std::printf("BENCH xlsx_save_65535_python_xlsxwriter %.1f ms\n", ms);
            std::printf("BENCH xlsx_save_65535_faster_than_python_xlsxwriter %.1f times\n",
                        ms / save);
        }
    }

    if (::access("/usr/bin/ssconvert", X_OK) == 0) {
        const std::string csv = (folder / "rows.csv").string();
        {
            std::ofstream out(csv);
            for (int r = 1; r <= 65535; ++r)
                for (int c = 1; c <= 5; ++c)
                    out << '"' << Text(r, c) << '"' << (c < 5 ? ',' : '\n');
        }
        const std::string out = (folder / "gnumeric.xlsx").string();
        const double ms = BestMs(3, [&] {
            Run({"ssconvert", "--export-type=Gnumeric_Excel:xlsx2", csv, out});
        });
        std::printf("BENCH xlsx_save_65535_ssconvert_from_csv %.1f ms\n", ms);
        std::printf("BENCH xlsx_save_65535_faster_than_ssconvert %.1f times\n", ms / save);
    }

    {
        const tessaly::Workbook book = Rows(tessaly::kXlsxMaxRows);
        const double before = StatusMb("VmRSS:");
        // The peak from here on: writing 5 to clear_refs resets it.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double ms = BestMs(1, [&] { tessaly::WriteXlsx(book, path); });
        const double peak = StatusMb("VmHWM:");
        std::printf("BENCH xlsx_save_1048576 %.1f ms\n", ms);
        std::printf("BENCH xlsx_save_1048576_peak_rss %.1f MB\n", peak);
        std::printf("BENCH xlsx_save_1048576_rss_growth %.1f MB\n", peak - before);
        std::printf("BENCH xlsx_file_1048576 %.2f MB\n",
                    static_cast<double>(fs::file_size(path)) / 1e6);
    }

    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
