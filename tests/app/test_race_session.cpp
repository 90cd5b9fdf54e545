/*
 * Checks two parts of the race session: reading a written workbook back into the book a grid
 * shows, and sending result telegrams over UDP. The first test writes a two-sheet workbook from
 * one session, then reads it into a second session whose book is shared with a grid wrapper and
 * holds an undoable edit. The second test sends a datagram to a loopback socket and then walks
 * through the refusals.
 */
#include "app/race_session.h"
#include "grid/tf2book.h"
#include "tests/support/qt_wait.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QHostAddress>
#include <QUdpSocket>

namespace tessaly {
namespace {

// The session reads another table into the workbook the grid shows: the
// grid shows the new cells, and the sheets stay when a read fails.
TEST(RaceSession, TheGridShowsAWorkbookTheSessionReadsAndAFailedReadKeepsIt) {
    const std::string path = QDir::temp().filePath("detections.xls").toStdString();
    RaceSession writer;
    writer.book().insertSheets(2, 1);
    writer.book().setSheetName(2, "Channels");
    // Row 3, column 2 of the first sheet, which the grid model later shows at zero-based index (2,
    // 1).
    writer.book().setTextAt(1, 3, 2, "12:00:01.2345");
    writer.book().setTextAt(2, 1, 1, "Zürich");
    // The second sheet is current when written; after the read the shown sheet is the first again.
    writer.book().setSheet(2);
    writer.WriteWorkbook(path);

    RaceSession session;
    // Wraps the session's own book, so the read must reach this view too.
    TF2Book other(session.book());
    // A typed cell and its undo entry, which the read must both discard.
    other.book().setText(9, 9, "replaced");
    TableEdit typed;
    typed.cells.add(1, 9, 9, "", "replaced");
    session.edits().Record(std::move(typed));
    ASSERT_TRUE(session.edits().CanUndo());
    bool told = false;
    session.OnWorkbookRead = [&] { told = true; };
    std::string error;
    ASSERT_TRUE(session.ReadWorkbook(path, error)) << error;
    EXPECT_TRUE(told);
    EXPECT_FALSE(session.edits().CanUndo()) << "the cells undo would bring back are gone";
    EXPECT_FALSE(other.Modified());
    ASSERT_EQ(other.NumSheets(), 2);
    EXPECT_EQ(other.get_SheetName(2), "Channels");
    EXPECT_EQ(other.Sheet(), 1);
    EXPECT_EQ(other.get_TextRC(9, 9), "");
    EXPECT_EQ(other.get_TextRC(3, 2), "12:00:01.2345");
    EXPECT_EQ(other.book().textAt(2, 1, 1), "Zürich");
    // Lets queued events reach the grid model before its data is checked.
    QApplication::processEvents();
    EXPECT_EQ(other.gridModel()->data(other.gridModel()->index(2, 1)).toString(), "12:00:01.2345");

    EXPECT_FALSE(session.ReadWorkbook(QDir::temp().filePath("missing.xls").toStdString(), error));
    EXPECT_NE(error.find("missing.xls"), std::string::npos) << error;
    EXPECT_EQ(other.NumSheets(), 2) << "a failed read leaves the sheets alone";
}

// A telegram reaches its receiver on this machine whole; what cannot be sent
// is refused with the reason.
TEST(ResultSender, SendsToTheTargetAndRefusesWhatCannotGo) {
    QUdpSocket receiver;
    // Port 0 lets the system choose a free port, read back with localPort.
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    const int port = receiver.localPort();
    ResultSender sender;
    std::string why;
    EXPECT_FALSE(sender.Send("x", "127.0.0.1", port, why));
    EXPECT_EQ(why, "the sender is closed");
    sender.Open();
    // Zero-padded octets are accepted as the same loopback address.
    ASSERT_TRUE(sender.Send("12 1 10:00:00.00", "127.000.000.001", port, why)) << why;
    ASSERT_TRUE(test::WaitFor([&] { return receiver.hasPendingDatagrams(); }));
    QByteArray got(static_cast<qsizetype>(receiver.pendingDatagramSize()), '\0');
    receiver.readDatagram(got.data(), got.size());
    EXPECT_EQ(got.toStdString(), "12 1 10:00:00.00");

    const struct {
        const char* address;
        int port;
        const char* why;
    } refused[] = {
        {"localhost", port, "\"localhost\" is no IPv4 address"},
        {"127.0.0.1", 0, "port 0 is not from 1 to 65535"},
        {"127.0.0.1", 65536, "port 65536 is not from 1 to 65535"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(sender.Send("x", r.address, r.port, why)) << r.address;
        EXPECT_EQ(why, r.why);
    }
    sender.Close();
    EXPECT_FALSE(sender.IsOpen());
}

} // namespace
} // namespace tessaly
