/*
 * TUpDown pairs two auto-repeating arrow buttons with an associated line edit; the position lives
 * in position_, but the edit's text wins whenever it holds a whole number. Position() parses and
 * clamps the text and caches the result, so even a const read can change position_. setPosition
 * clamps and rewrites the text, Step and the Up/Down key filter go through both, and
 * editingFinished calls Commit to rewrite the text in its clamped form. Calling setRange before
 * setPosition makes the first position clamp to the intended bounds.
 */
#include "app/updown.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace tessaly {

namespace {

// A whole decimal number with an optional sign and nothing around it, brought
// into [min, max]; a number too long for an int is past one of the bounds all
// the same.
std::optional<int> ClampedWholeNumber(const QString& text, int min, int max) {
    const std::string s = text.toStdString();
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // A leading '+' is skipped because from_chars does not accept it; a '-' is left to from_chars
    // and noted so an overflow can go to the right bound.
    if (first != last && *first == '+')
        ++first;
    const bool negative = first != last && *first == '-';
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // Empty text, a lone "+", " 12" or "12a" give no number, since from_chars must start at the
    // first character and consume all of them.
    if (first == last || end != last)
        return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        return negative ? min : max;
    if (ec != std::errc())
        return std::nullopt;
    return std::clamp(value, min, max);
}

} // namespace

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
    up_ = new QToolButton(this);
    up_->setObjectName("up");
    up_->setArrowType(Qt::UpArrow);
    up_->setAutoRepeat(true);
    up_->setFocusPolicy(Qt::NoFocus);
    down_ = new QToolButton(this);
    down_->setObjectName("down");
    down_->setArrowType(Qt::DownArrow);
    down_->setAutoRepeat(true);
    down_->setFocusPolicy(Qt::NoFocus);
    connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::setAssociate(QLineEdit* edit) {
    // The old edit loses both the key filter and the editingFinished connection, so it no longer
    // steps or commits.
    if (associate_ != nullptr)
        associate_->removeEventFilter(this);
    if (associate_ != nullptr)
        disconnect(associate_, nullptr, this, nullptr);
    associate_ = edit;
    if (associate_ != nullptr) {
        associate_->installEventFilter(this);
        connect(associate_, &QLineEdit::editingFinished, this, &TUpDown::Commit);
    }
}

void TUpDown::setRange(int min, int max) {
    min_ = min;
    // A maximum below the minimum collapses the range: setRange(5, 2) gives 5..5.
    max_ = std::max(min, max);
    position_ = std::clamp(position_, min_, max_);
}

int TUpDown::Position() const {
    if (associate_ != nullptr) {
        if (const std::optional<int> typed = ClampedWholeNumber(associate_->text(), min_, max_))
            position_ = *typed;
    }
    return position_;
}

void TUpDown::setPosition(int position) {
    position_ = std::clamp(position, min_, max_);
    if (associate_ != nullptr)
        associate_->setText(QString::number(position_));
}

void TUpDown::Commit() {
    setPosition(Position());
}

void TUpDown::Step(int direction) {
    if (!isEnabled())
        return;
    setPosition(Position() + (direction > 0 ? 1 : -1));
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == associate_ && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // An odd height gives the extra pixel to the down button: 21 high gives 10 and 11.
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    down_->setGeometry(0, half, width(), height() - half);
}

} // namespace tessaly
