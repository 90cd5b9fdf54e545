// Workbook files written on a thread of their own: the file holds the
// snapshot whatever the workbook does meanwhile, what became of it is told
// once on the owner's thread, failures come with their reason, and nothing is
// left half written when the owner goes away.
#include "app/background_save.h"
#include "core/xls/xls_file.h"
#include "core/xlsx/workbook_file.h"
#include "tests/support/book_cells.h"
#include "tests/support/qt_wait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Cells = test::BookCells;
using test::CellsOf;

// A table of `rows` records: times in the first sheet, the detection list in
// the second.
void FillDay(Workbook& book, int rows) {
    book.insertSheets(2, 1);
    for (int r = 1; r <= rows; ++r) {
        const std::string time = "9:" + std::to_string(10 + r % 50) + ":" + std::to_string(r);
        book.setTextAt(1, r, 1 + r % 4, time);
        book.setTextAt(2, r, 2, std::to_string(r));
        book.setTextAt(2, r, 3, std::to_string(r % 4));
        book.setTextAt(2, r, 5, time);
    }
}

struct Told {
    QThread* thread;
    std::string path;
    std::string error;
    Cells snapshot;
};

class WrittenInTheBackground : public ::testing::TestWithParam<const char*> {};

TEST_P(WrittenInTheBackground, TheFileHoldsTheSnapshotWhileTheWorkbookGoesOn) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QString("day") + GetParam()).toStdString();
    Workbook book;
    FillDay(book, 20000);
    const Cells expected = CellsOf(book);

    std::vector<Told> told;
    BackgroundSave saver(WriteWorkbookFile);
    saver.OnDone = [&](BackgroundSave::Outcome& outcome) {
        EXPECT_FALSE(saver.Busy());
        told.push_back(
            {QThread::currentThread(), outcome.path, outcome.error, CellsOf(outcome.snapshot)});
    };
    saver.Start(path, book.snapshot());
    EXPECT_TRUE(saver.Busy());
    // Records and edits go on in the rows being written, and a clear.
    for (int r = 19990; r <= 20100; ++r)
        book.setTextAt(2, r, 5, "later " + std::to_string(r));
    book.setTextAt(1, 1, 2, "typed");
    book.setSheet(2);
    book.clearRange(100, 1, 5000, 256, 0);
    // Told on this thread at a turn of its loop, never before.
    EXPECT_TRUE(told.empty());
    ASSERT_TRUE(test::WaitFor([&] { return !saver.Busy(); }, 30000));
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].thread, QThread::currentThread());
    EXPECT_EQ(told[0].path, path);
    EXPECT_EQ(told[0].error, "");
    EXPECT_EQ(told[0].snapshot, expected);
    EXPECT_EQ(CellsOf(ReadWorkbookSheets(path)), expected);
    test::Pump(50);
    EXPECT_EQ(told.size(), 1U); // once
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenInTheBackground, ::testing::Values(".xls", ".xlsx"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1);
                         });

struct FailureCase {
    const char* name;
    const char* file; // inside the test's folder
    int rows;
    BackgroundSave::Writer writer;
    const char* reason; // a part of the reason told
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedInTheBackground : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedInTheBackground, IsToldOnceWithItsReason) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(GetParam().file).toStdString();
    Workbook book;
    FillDay(book, GetParam().rows);
    std::vector<Told> told;
    BackgroundSave saver(GetParam().writer);
    saver.OnDone = [&](BackgroundSave::Outcome& outcome) {
        told.push_back({QThread::currentThread(), outcome.path, outcome.error, {}});
        EXPECT_FALSE(outcome.Written());
    };
    saver.Start(path, book.snapshot());
    ASSERT_TRUE(test::WaitFor([&] { return !saver.Busy(); }, 30000));
    test::Pump(20);
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].path, path);
    EXPECT_NE(told[0].error.find(GetParam().reason), std::string::npos) << told[0].error;
    EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedInTheBackground,
    ::testing::Values(
        FailureCase{"MissingFolder", "missing/day.xls", 10, WriteWorkbookFile,
                    "No such file or directory"},
        FailureCase{"TooManyRowsForXls", "day.xls", 65537, WriteWorkbookFile, "65536 rows"},
        FailureCase{"WriterThrowsSomethingElse", "day.xls", 10,
                    [](const Workbook&, const std::string&) { throw 42; }, "unknown error"},
        FailureCase{"NoFileAfterWriting", "day.xls", 10, [](const Workbook&, const std::string&) {},
                    "the file is missing after writing"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A caller that needs the outcome waits for it: it is told before Wait
// returns, and not again at the next turn of the loop; the next file can be
// started from the outcome itself.
TEST(BackgroundSave, WaitTellsTheOutcomeBeforeReturningAndTheNextFileCanFollow) {
    QTemporaryDir dir;
    const std::string first = dir.filePath("first.xls").toStdString();
    const std::string second = dir.filePath("second.xlsx").toStdString();
    Workbook book;
    FillDay(book, 300);
    std::vector<std::string> told;
    BackgroundSave saver(WriteWorkbookFile);
    saver.OnDone = [&](BackgroundSave::Outcome& outcome) {
        told.push_back(outcome.path);
        if (outcome.path == first)
            saver.Start(second, book.snapshot());
    };
    saver.Start(first, book.snapshot());
    book.setTextAt(1, 1, 1, "after the first snapshot");
    saver.Wait();
    ASSERT_EQ(told, std::vector<std::string>{first});
    EXPECT_TRUE(saver.Busy()); // the second one
    saver.Wait();
    EXPECT_EQ(told, (std::vector<std::string>{first, second}));
    test::Pump(50);
    EXPECT_EQ(told.size(), 2U);
    EXPECT_EQ(ReadWorkbookSheets(first).at(0).text(1, 1), "");
    EXPECT_EQ(ReadWorkbookSheets(second).at(0).text(1, 1), "after the first snapshot");
    saver.Wait(); // nothing being written: returns at once
}

// The writing thread gives way to the window's thread on a busy machine.
TEST(BackgroundSave, WritesAtALowerPriorityThanTheWindow) {
    QTemporaryDir dir;
    int nice = 0;
    BackgroundSave saver([&nice](const Workbook& book, const std::string& path) {
        errno = 0;
        nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        WriteWorkbookFile(book, path);
    });
    Workbook book;
    saver.Start(dir.filePath("day.xls").toStdString(), book.snapshot());
    saver.Wait();
    EXPECT_GE(nice, std::max(BackgroundSave::kNice,
                             ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))));
}

// The owner going away waits for the file being written: it is whole.
TEST(BackgroundSave, GoingAwayFinishesTheFileBeingWritten) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("day.xls").toStdString();
    Workbook book;
    FillDay(book, 2000);
    const Cells expected = CellsOf(book);
    bool toldAny = false;
    {
        BackgroundSave saver([](const Workbook& snapshot, const std::string& to) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            WriteWorkbookFile(snapshot, to);
        });
        saver.OnDone = [&](BackgroundSave::Outcome&) { toldAny = true; };
        saver.Start(path, book.snapshot());
    }
    EXPECT_EQ(CellsOf(ReadWorkbookSheets(path)), expected);
    test::Pump(50);
    EXPECT_FALSE(toldAny);
}

} // namespace
} // namespace tessaly
