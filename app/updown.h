// Up-down buttons bound to a one-line text field: the buttons and the arrow
// keys in the field step a whole number between a minimum and a maximum and
// write it into the field; the number typed into the field is the position as
// long as it is a whole number within the range.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace tessaly {

class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget* parent = nullptr);

    // The field the position is shown in; Up and Down keys in it step too.
    void setAssociate(QLineEdit* edit);
    QLineEdit* associate() const { return associate_; }

    int Min() const { return min_; }
    int Max() const { return max_; }
    // Sets both bounds; the position is kept within them.
    void setRange(int min, int max);

    // The field's number when it is a whole number within the range, else
    // the last position set or read.
    int Position() const;
    // Clamps to the range and writes the number into the field; the field's
    // change signal fires only when its text changes.
    void setPosition(int position);

    // One step up (+1) or down (-1); stops at the bounds.
    void Step(int direction);

    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int min_ = 0;
    int max_ = 100;
    mutable int position_ = 0;
    QLineEdit* associate_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
};

} // namespace tessaly
