#include "qt_presenters.h"

#include "app_error.h"
#include "message_box.h"
#include "regional.h"
#include "sound.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>

namespace tessaly {

namespace {

int ShowQtMessageBox(const std::string& text, const std::string& caption, int flags) {
    QWidget* owner = QApplication::activeWindow();
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    const bool question = (flags & mb::YesNo) != 0;
    if ((flags & mb::IconQuestion) != 0)
        box.setIcon(QMessageBox::Question);
    if (question) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    if (!question)
        return mb::IdOk;
    return answer == QMessageBox::Yes ? mb::IdYes : mb::IdNo;
}

// The separators of the user's locale as the toolkit reads them.
Regional QtRegional() {
    const QLocale locale = QLocale::system();
    Regional regional;
    regional.decimalSeparator = locale.decimalPoint().toStdString();
    const QString format = locale.timeFormat(QLocale::LongFormat);
    const qsizetype hour = format.indexOf(QRegularExpression("[hH]"));
    if (hour >= 0) {
        qsizetype after = hour;
        while (after < format.size() && (format[after] == 'h' || format[after] == 'H'))
            ++after;
        qsizetype minute = format.indexOf('m', after);
        if (minute > after)
            regional.timeSeparator = format.mid(after, minute - after).toStdString();
    }
    return regional;
}

} // namespace

void InstallQtPresenters() {
    SetMessageBoxPresenter(ShowQtMessageBox);
    SetErrorPresenter([](const std::string& text) { ShowMessageBox(text, kApplicationTitle, mb::Ok); });
    SetBeepPlayer([](int) { QApplication::beep(); });
    SetRegional(QtRegional());
}

} // namespace tessaly
