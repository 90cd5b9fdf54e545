/*
 * ShowQtMessageBox turns the program's message-box flags into a modal QMessageBox and turns the
 * pressed button back into an mb answer. InstallQtPresenters registers that box, an error display
 * built on it, the toolkit beep and the system regional settings with the shared routines.
 * InstallToolkitTranslations loads Qt's own qtbase catalogue for a locale.
 */
#include "app/qt_presenters.h"

#include "app/plain_text.h"
#include "app/system_regional.h"

#include "tools/app_error.h"
#include "tools/message_box.h"
#include "tools/regional.h"
#include "tools/sound.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

namespace tessaly {

int ShowQtMessageBox(const std::string& text, const std::string& caption, int flags) {
    // With no active window the owner is null and the box is top-level.
    QWidget* owner = QApplication::activeWindow();
    QMessageBox box(owner);
    SetPlainWindowTitle(box, QString::fromStdString(caption));
    // Texts come from language files, workbooks and the device: never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    if ((flags & mb::IconQuestion) != 0)
        box.setIcon(QMessageBox::Question);
    const int buttons = ButtonsOf(flags);
    if (buttons == mb::YesNo || buttons == mb::YesNoCancel) {
        QMessageBox::StandardButtons shown = QMessageBox::Yes | QMessageBox::No;
        if (buttons == mb::YesNoCancel)
            shown |= QMessageBox::Cancel;
        box.setStandardButtons(shown);
        // The default is Yes only when the flags ask for IdYes; otherwise it is No.
        box.setDefaultButton(DefaultAnswer(flags) == mb::IdYes ? QMessageBox::Yes
                                                               : QMessageBox::No);
        // Esc gives Cancel in a three-button box and No in a Yes/No box.
        box.setEscapeButton(buttons == mb::YesNoCancel ? QMessageBox::Cancel : QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    box.exec();
    const QAbstractButton* pressed = box.clickedButton();
    // A box with only OK answers IdOk whatever closed it.
    if (buttons != mb::YesNo && buttons != mb::YesNoCancel)
        return mb::IdOk;
    // A box closed by other means (the program quitting under it) answers as
    // its escape button does, never Yes.
    if (pressed == box.button(QMessageBox::Yes))
        return mb::IdYes;
    if (pressed == box.button(QMessageBox::No))
        return mb::IdNo;
    // Example: Esc on a Yes/No/Cancel box returns IdCancel.
    return buttons == mb::YesNoCancel ? mb::IdCancel : mb::IdNo;
}

namespace {} // namespace

bool InstallToolkitTranslations(const QLocale& locale) {
    // Parented to the application, so once installed it lives as long as the application; a failed
    // load deletes it at once.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void InstallQtPresenters() {
    SetMessageBoxPresenter(ShowQtMessageBox);
    // The error display goes through ShowMessageBox, which reaches the presenter registered just
    // above.
    SetErrorPresenter(
        [](const std::string& text) { ShowMessageBox(text, kApplicationTitle, mb::Ok); });
    SetBeepPlayer([](int) { QApplication::beep(); });
    SetRegional(SystemRegional());
}

} // namespace tessaly
