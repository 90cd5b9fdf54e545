// Opening a full day as an .xlsx workbook: 65,535 rows of five texts (shared
// strings, as Excel writes them), against openpyxl's read-only mode and
// Gnumeric's ssconvert turning the same file into CSV; then a sheet of
// 1,048,576 rows (inline strings, as writers that stream write them), with
// the peak memory of the process that opens it.
#include "bench/bench_support.h"
#include "core/xlsx/xlsx_file.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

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

constexpr int kColumns = 5;

// A detection list of `rows` rows, written with libxlsxwriter.
bool WriteDay(const std::string& path, int rows, bool streaming) {
    lxw_workbook_options options{};
    options.constant_memory = streaming ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (book == nullptr)
        return false;
    lxw_worksheet* sheet = workbook_add_worksheet(book, "LastDetection");
    char text[64];
    for (int r = 0; r < rows; ++r) {
        // Times are in units of 1/10000 s counted from midnight, so 7 * 36000000 is 07:00 and each
        // row is 0.37 s later; for r = 1 the value is 252003700, which prints as 07:00:00.3700.
        const int tenths = 7 * 36000000 + r * 3700;
        std::snprintf(text, sizeof text, "%04d", r % 10000);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, text, nullptr);
        std::snprintf(text, sizeof text, "%d", r % 4 + 1);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 1, text, nullptr);
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%04d", tenths / 36000000 % 24,
                      tenths / 600000 % 60, tenths / 10000 % 60, tenths % 10000);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 2, text, nullptr);
        // Texts repeat across rows (5000 runner names, 4 channels), so a shared-string table holds
        // far fewer entries than there are cells.
        std::snprintf(text, sizeof text, "Runner %d", r % 5000);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 3, text, nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 4, "OK", nullptr);
    }
    // The file is complete only once workbook_close has written it, so its result decides success.
    return workbook_close(book) == LXW_NO_ERROR;
}

// Summed over every sheet; callers compare it with rows * kColumns, one cell per
// worksheet_write_string call.
std::size_t CellCount(const std::vector<tessaly::Worksheet>& sheets) {
    std::size_t n = 0;
    for (const auto& sheet : sheets)
        sheet.forEachCell([&](int, int, std::string_view) { ++n; });
    return n;
}

// The cells of `path` read in a process of its own (this program, started
// again), so that its peak resident memory is that of the read alone: the
// time in ms and the peak in MiB, or a negative time when the read failed or
// lost cells.
std::pair<double, double> OpenInChild(const std::string& path, std::size_t cells) {
    // Taken before the spawn, so the time includes the child's start and exit as well as the read.
    const auto t0 = Clock::now();
    const std::string count = std::to_string(cells);
    // Re-executes this same binary; the four arguments match the argc == 4 check at the top of
    // main.
    std::vector<char*> argv{const_cast<char*>("/proc/self/exe"), const_cast<char*>("--open"),
                            const_cast<char*>(path.c_str()), const_cast<char*>(count.c_str()),
                            nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
        return {-1, 0};
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own resource usage. Any nonzero exit (1 for an XlsError, 2 for a
    // count mismatch) becomes a negative time.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, 0};
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    return {ms, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The expected count arrives as decimal text and is compared as text; exit code 0 means every cell
// came back.
int OpenOnly(const std::string& path, const std::string& cells) {
    std::vector<tessaly::Worksheet> sheets;
    try {
        tessaly::ReadXlsx(path, sheets);
    } catch (const tessaly::XlsError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return std::to_string(CellCount(sheets)) == cells ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    // Child mode: only the read runs here, so nothing else the benchmark holds adds to this
    // process's peak.
    if (argc == 4 && std::string(argv[1]) == "--open")
        return OpenOnly(argv[2], argv[3]);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bench_xlsx_read.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why it is given the string's own buffer.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    const std::string day = (folder / "day.xlsx").string();
    const std::string big = (folder / "big.xlsx").string();
    constexpr int kDayRows = 65535;
    constexpr int kBigRows = 1048576;
    // The day file is written normally (shared strings), the big one with constant_memory (inline
    // strings). If the first write fails, the second is not tried.
    if (!WriteDay(day, kDayRows, false) || !WriteDay(big, kBigRows, true)) {
        std::fprintf(stderr, "cannot write the workbooks\n");
        return 1;
    }

    std::vector<tessaly::Worksheet> sheets;
    const double open = BestMs(5, [&] { tessaly::ReadXlsx(day, sheets); });
    // Checked once, after the last timed round.
    if (CellCount(sheets) != static_cast<std::size_t>(kDayRows) * kColumns) {
        std::fprintf(stderr, "read back %zu cells\n", CellCount(sheets));
        return 1;
    }
    std::printf("BENCH xlsx_open_%d %.1f ms\n", kDayRows, open);
    std::printf("BENCH xlsx_file_size_%d %.0f KiB\n", kDayRows,
                static_cast<double>(fs::file_size(day)) / 1024.0);

    // openpyxl's read-only mode, every value visited, timed inside Python so
    // that the interpreter's start does not count.
    const std::string timing = (folder / "openpyxl.txt").string();
    // Writes "count ms" to the file named by its second argument; only non-empty values are
    // counted.
    const std::string script =
        "import sys, time, openpyxl\n"
        "best = 1e300\n"
        "for _ in range(3):\n"
        "    t0 = time.perf_counter()\n"
        "    wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
        "    n = sum(1 for ws in wb.worksheets for row in ws.iter_rows(values_only=True)\n"
        "            for v in row if v is not None)\n"
        "    wb.close()\n"
        "    best = min(best, (time.perf_counter() - t0) * 1000)\n"
        "open(sys.argv[2], 'w').write('%d %.1f' % (n, best))\n";
    // A missing openpyxl makes the script fail, so Run returns false and the same message as a
    // missing interpreter is printed.
    if (::access("/usr/bin/python3", X_OK) == 0 &&
        Run({"/usr/bin/python3", "-c", script, day, timing})) {
        std::FILE* f = std::fopen(timing.c_str(), "r");
        long n = 0;
        double ms = 0;
        // Nothing is printed unless both figures parse and every cell was visited.
        if (f != nullptr && std::fscanf(f, "%ld %lf", &n, &ms) == 2 &&
            n == static_cast<long>(kDayRows) * kColumns) {
            std::printf("BENCH xlsx_open_%d_openpyxl %.1f ms\n", kDayRows, ms);
            std::printf("BENCH xlsx_open_%d_faster_than_openpyxl %.1f times\n", kDayRows,
                        ms / open);
        }
        if (f != nullptr)
            std::fclose(f);
    } else {
        std::fprintf(stderr, "openpyxl not available; no comparison\n");
    }

    bool converted = true;
    const std::string csv = (folder / "day.csv").string();
    const double ssconvert = BestMs(3, [&] {
        // ANDed across rounds, so a single failed round drops the comparison; here ssconvert's
        // output is not silenced.
        converted = Run({"ssconvert", "--export-type=Gnumeric_stf:stf_csv", day, csv}) && converted;
    });
    if (converted) {
        std::printf("BENCH xlsx_open_%d_ssconvert %.0f ms\n", kDayRows, ssconvert);
        std::printf("BENCH xlsx_open_%d_faster_than_ssconvert %.1f times\n", kDayRows,
                    ssconvert / open);
    } else {
        std::fprintf(stderr, "ssconvert not available; no comparison\n");
    }

    // Drops this process's copy of the cells before the children are started.
    sheets.clear();
    const auto [dayMs, dayRss] = OpenInChild(day, static_cast<std::size_t>(kDayRows) * kColumns);
    // A failed read of the day file skips its figure, while a failed read of the big sheet ends
    // the run with 1.
    if (dayMs >= 0)
        std::printf("BENCH xlsx_open_%d_peak_rss %.0f MiB\n", kDayRows, dayRss);
    const auto [bigMs, bigRss] = OpenInChild(big, static_cast<std::size_t>(kBigRows) * kColumns);
    if (bigMs < 0) {
        std::fprintf(stderr, "the sheet of %d rows did not open whole\n", kBigRows);
        return 1;
    }
    std::printf("BENCH xlsx_open_%d %.0f ms\n", kBigRows, bigMs);
    std::printf("BENCH xlsx_open_%d_peak_rss %.0f MiB\n", kBigRows, bigRss);
    std::printf("BENCH xlsx_file_size_%d %.0f KiB\n", kBigRows,
                static_cast<double>(fs::file_size(big)) / 1024.0);

    std::error_code ec;
    // Errors while removing the folder are ignored.
    fs::remove_all(folder, ec);
    return 0;
}
