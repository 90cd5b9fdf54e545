// Up-down buttons bound to a one-line text field: the buttons and the arrow
// keys in the field step a whole number between a minimum and a maximum and
// write it into the field. A whole number typed into the field is the position,
// brought into the range as a spin box does (40000 in 1..32767 is 32767, never
// a number the operator did not type); when the field is left, or the dialog
// closes, the field is rewritten with the position in force, so that what it
// shows is what is used.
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

    // The field's whole number brought into the range, else (no whole number
    // in the field) the last position set or read.
    int Position() const;
    // Clamps to the range and writes the number into the field; the field's
    // change signal fires only when its text changes.
    void setPosition(int position);

    // Writes the position in force into the field: a number typed past a
    // bound shows as that bound, anything but a number as the last position.
    void Commit();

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
