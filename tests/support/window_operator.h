// The operator at the real main window: records arriving from the device
// simulator on the window's serial port, and a cell typed into with the keys
// and ended with Enter. The test defines KIVO_SIM_PATH.
#pragma once

#include "app/dialogs.h"
#include "app/form1.h"
#include "link/port_names.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_pair.h"
#include "tests/support/qt_wait.h"
#include "tests/support/scripted_kivo_usb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>

namespace tessaly::test {

// The real main window reading `pty` as its serial port COM9, with no USB
// device present: created as at start-up, shown and active, its port open.
// The settings it starts from are the test's.
inline void OpenWindowOnCom9(std::unique_ptr<TForm1>& form, const PtyPair& pty) {
    TForm1::SetUsbFactory([] {
        auto usb = std::make_unique<ScriptedKivoUSB>();
        usb->devices = 0;
        return usb;
    });
    TForm1::SetPortNamesFactory([&pty] { return PortNames({{9, pty.slavePath()}}); });
    form = std::make_unique<TForm1>();
    form->FormCreate(form.get());
    CreateDialogs(*form);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_TRUE(form->SerialReader->ok());
}

// Closes a window OpenWindowOnCom9 opened and forgets what it gave it.
inline void CloseWindowOnCom9(std::unique_ptr<TForm1>& form) {
    form.reset();
    TForm1::SetUsbFactory(nullptr);
    TForm1::SetPortNamesFactory(nullptr);
}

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
