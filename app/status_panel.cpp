#include "app/status_panel.h"

#include <algorithm>

namespace tessaly {

const QString StatusPanel::kWidestTime = QStringLiteral("-00:00:00.0000");

StatusPanel::StatusPanel(const QString& text, int designWidth, bool holdsTimes, QWidget* parent)
    : QLabel(parent), designWidth_(designWidth), holdsTimes_(holdsTimes) {
    // Texts of language files, cells and device names: never markup.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

QSize StatusPanel::sizeHint() const {
    QSize size = QLabel::sizeHint();
    int width = std::max(size.width(), designWidth_);
    if (holdsTimes_) {
        // The frame, margins and indent come on top of the text, as for the
        // panel's own text.
        const int around = size.width() - fontMetrics().horizontalAdvance(text());
        width = std::max(width, around + fontMetrics().horizontalAdvance(kWidestTime));
    }
    size.setWidth(std::min(width, std::max(designWidth_, kMaxWidth)));
    return size;
}

QSize StatusPanel::minimumSizeHint() const {
    return sizeHint();
}

} // namespace tessaly
