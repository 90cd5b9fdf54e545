// Answers the program's real message boxes as a hurried operator does: with
// Enter, unless told otherwise. As on a desktop, the key goes down on the box
// and closes it; its release reaches whatever has the focus once the box is
// gone (usually the grid).
#pragma once

#include "app/qt_presenters.h"
#include "tools/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

namespace tessaly::test {

class HurriedOperator {
public:
    enum class Answer { Enter, Escape, Yes, No, Cancel };

    struct Box {
        std::string text;
        std::string caption;
        int flags;
        int result;
    };

    HurriedOperator() {
        former_ = SetMessageBoxPresenter(
            [this](const std::string& text, const std::string& caption, int flags) {
                ++showing_;
                const int result = ShowQtMessageBox(text, caption, flags);
                --showing_;
                shown.push_back({text, caption, flags, result});
                return result;
            });
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Act(); });
        timer_.start();
    }
    HurriedOperator(const HurriedOperator&) = delete;
    HurriedOperator& operator=(const HurriedOperator&) = delete;
    ~HurriedOperator() {
        timer_.stop();
        SetMessageBoxPresenter(std::move(former_));
    }

    std::deque<Answer> answers; // in order; then Enter for every box
    static constexpr std::size_t kPatience = 40;
    std::vector<Box> shown;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& box : shown)
            texts.push_back(box.text);
        return texts;
    }

private:
    void Act() {
        if (releasePending_) {
            // The box is gone: the release lands where the focus is now.
            releasePending_ = false;
            if (QWidget* target = ReleaseTarget(); target != nullptr)
                QTest::keyRelease(target, releaseKey_);
            return;
        }
        // Only the program's own boxes; a test may hold one of its own open.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (showing_ == 0 || box == nullptr || !box->isVisible())
            return;
        Answer answer = Answer::Enter;
        if (shown.size() >= kPatience) {
            // A chain of boxes: the operator gives up on the keyboard and
            // clicks, so that the test fails on its counts instead of hanging.
            if (QAbstractButton* button = box->defaultButton() != nullptr ? box->defaultButton()
                                                                          : box->buttons().value(0);
                button != nullptr)
                button->click();
            return;
        }
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        const auto click = [box](QMessageBox::StandardButton which) {
            if (QAbstractButton* button = box->button(which); button != nullptr)
                button->click();
        };
        switch (answer) {
        case Answer::Enter:
        case Answer::Escape:
            releaseKey_ = answer == Answer::Enter ? Qt::Key_Return : Qt::Key_Escape;
            QTest::keyPress(box, releaseKey_);
            releasePending_ = true;
            break;
        case Answer::Yes:
            click(QMessageBox::Yes);
            break;
        case Answer::No:
            click(QMessageBox::No);
            break;
        case Answer::Cancel:
            click(QMessageBox::Cancel);
            break;
        }
    }

    // Where the window system delivers the release: the focus widget, or the
    // one the main window gives the focus back to when it is active again
    // (an offscreen test may leave no window active).
    static QWidget* ReleaseTarget() {
        if (QWidget* focus = QApplication::focusWidget(); focus != nullptr)
            return focus;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && qobject_cast<QMainWindow*>(top) != nullptr)
                return top->focusWidget() != nullptr ? top->focusWidget() : top;
        return nullptr;
    }

    MessageBoxPresenter former_;
    QTimer timer_;
    int showing_ = 0; // the program's boxes open now
    bool releasePending_ = false;
    Qt::Key releaseKey_ = Qt::Key_Return;
};

} // namespace tessaly::test
