// One panel of the status bar: a sunken frame around a plain text that is
// never cut. The panel keeps its design width, grows to its text, and a panel
// that shows times is at least as wide as the widest time, so that it does not
// jump as the times change.
#pragma once

#include <QLabel>

namespace tessaly {

class StatusPanel : public QLabel {
public:
    StatusPanel(const QString& text, int designWidth, bool holdsTimes, QWidget* parent);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The widest time a time panel is made for (hours, minutes, seconds and
    // four decimals), and the widest any panel grows to for other texts (a
    // cell's text can be as long as a workbook allows).
    static const QString kWidestTime;
    static constexpr int kMaxWidth = 480;

private:
    int designWidth_;
    bool holdsTimes_;
};

} // namespace tessaly
