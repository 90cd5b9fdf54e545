// A shown TF2Book with the grid focused, recording every OnKeyUp it raises.
#pragma once

#include "grid/tf2book.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaly::test {

struct KeyUp {
    int key;
    int shift;
    int row; // active cell when the handler ran
    int col;
    std::string above; // text of the cell above the active cell at that moment
};

class TF2BookFixture : public ::testing::Test {
protected:
    void SetUp() override {
        grid = std::make_unique<TF2Book>(book);
        grid->resize(900, 600);
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
        grid->activateWindow();
        QApplication::setActiveWindow(grid.get());
        grid->gridView()->setFocus();
        grid->OnKeyUp = [this](TF2Book* sender, int key, int shift) {
            EXPECT_EQ(sender, grid.get());
            const int row = sender->Row();
            const int col = sender->Col();
            keyUps.push_back(
                {key, shift, row, col, row > 1 ? sender->get_TextRC(row - 1, col) : std::string()});
        };
        QApplication::processEvents();
    }

    void TearDown() override {
        grid.reset();
        QApplication::clipboard()->clear();
    }

    QTableView* view() const { return grid->gridView(); }
    QAbstractItemModel* model() const { return grid->gridModel(); }
    QString shown(int row, int col) const {
        return model()->data(model()->index(row - 1, col - 1)).toString();
    }
    // The cell editor the view opened, which takes the focus.
    QLineEdit* cellEditor() const {
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return editor != nullptr && editor != grid->editLine() ? editor : nullptr;
    }
    void selectBlock(int row1, int col1, int row2, int col2) {
        grid->syncView();
        view()->selectionModel()->setCurrentIndex(model()->index(row1 - 1, col1 - 1),
                                                  QItemSelectionModel::ClearAndSelect);
        view()->selectionModel()->select(
            QItemSelection(model()->index(row1 - 1, col1 - 1), model()->index(row2 - 1, col2 - 1)),
            QItemSelectionModel::ClearAndSelect);
    }

    Workbook book; // declared first: it outlives the grid
    std::unique_ptr<TF2Book> grid;
    std::vector<KeyUp> keyUps;
};

} // namespace tessaly::test
