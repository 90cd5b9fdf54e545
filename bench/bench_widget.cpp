// Records placed per second while the grid shows the sheet they land on
// (offscreen): the record sink writes both sheets and the grid follows once per
// turn of the event loop, as it does when a serial read brings a batch. As in
// the window, the grid is told the newest rows and keeps them in sight.
#include "core/channel_table.h"
#include "grid/tf2book.h"

#include <QApplication>

#include <chrono>
#include <cstdio>

namespace {

double RecordsPerSecond(int shownSheet, int count, int batch) {
    tessaly::Workbook book;
    tessaly::TF2Book grid(book);
    grid.resize(1084, 745);
    tessaly::ChannelTable table(grid.book());
    table.SetupSheets("DayTime", "LastDetection");
    table.FinishSheetSetup();
    grid.setSheet(shownSheet);
    grid.show();
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        table.BackupReceived(nullptr, ' ', i % 10000, i % 4, ' ', 10000 + i * 800, "");
        grid.FollowRow(tessaly::kDetectionListSheet, table.DataRow - 1);
        grid.FollowRow(tessaly::kChannelTableSheet, table.TableRow);
        if (i % batch == batch - 1)
            QApplication::processEvents();
    }
    grid.syncView();
    QApplication::processEvents();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return count / seconds;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // One turn of the loop per telegram is the worst case of a slow line; a
    // batch of 50 is what an unpaced line brings per read.
    std::printf("BENCH widget_detection_list_per_record %.3g records/s\n",
                RecordsPerSecond(2, 100000, 1));
    std::printf("BENCH widget_detection_list_batched %.3g records/s\n",
                RecordsPerSecond(2, 300000, 50));
    std::printf("BENCH widget_channel_table_batched %.3g records/s\n",
                RecordsPerSecond(1, 300000, 50));
    return 0;
}
