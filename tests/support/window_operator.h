// The operator at the real main window: records arriving from the device
// simulator on the window's serial port, and a cell typed into with the keys
// and ended with Enter. The test defines KIVO_SIM_PATH.
#pragma once

#include "app/form1.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTableView>
#include <QTest>

#include <string>

namespace tessaly::test {

// Records first .. first + count - 1 arrive; returns once the window has
// placed them.
inline void ArriveAtWindow(TForm1& form, const PtyPair& pty, int first, int count,
                           const char* start) {
    const int expected = form.Table.DataRow + count;
    pty.write(SimulatorTelegrams(first, count, start));
    ASSERT_TRUE(WaitFor([&] { return form.Table.DataRow == expected; }, 20000))
        << "DataRow " << form.Table.DataRow << ", expected " << expected;
}

// Types `text` into a cell of the shown sheet and ends with Enter.
inline void TypeAtWindow(TForm1& form, QTableView* grid, int row, int col, const char* text) {
    form.Backup->SetActiveCell(row, col);
    form.Backup->syncView();
    // Back at the main window, as after any box that was closed.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    grid->setFocus();
    // The first key opens the cell's editor, which takes the rest.
    const std::string keys(text);
    QTest::keyClicks(grid, QString::fromStdString(keys.substr(0, 1)));
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(keys.substr(1)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    form.Backup->syncView();
}

} // namespace tessaly::test
