// What the program's modal dialogs share: a fixed client area laid out by
// hand, Escape for Cancel and Enter for OK wherever the focus is, showing in
// the middle of the screen, the font of the main window, and their own access
// to the stored settings.
#pragma once

#include "tools/regtools.h"

#include <QDialog>

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaly {

class TUpDown;

class TDialogForm : public QDialog {
    Q_OBJECT
public:
    ~TDialogForm() override;
    TDialogForm(const TDialogForm&) = delete;
    TDialogForm& operator=(const TDialogForm&) = delete;

    // Shows the dialog modally in the middle of the screen; QDialog::Accepted
    // when it closed with OK.
    int ShowModal();

    // Sees every key pressed in the dialog before the focused control: Escape
    // (27) closes it with Cancel, Enter (13) with OK; both are handled.
    void FormShortCut(int Key, bool& Handled);

    // Closes the dialog with `result`; every up-down field first shows the
    // number in force.
    void done(int result) override;

    // Releases the settings access; the dialog is not used afterwards.
    void FormDestroy(QObject* Sender);

    // The dialog's own access to the stored settings, created by FormCreate.
    std::unique_ptr<TRegTools> RegTools;

protected:
    // A dialog with a client area of width x height pixels; the title bar and
    // borders come on top of it.
    TDialogForm(QWidget* parent, const char* name, int width, int height);

    // The font of the parent window, now and when it changes.
    void TakeParentFont();
    // The stored language file; empty for none.
    std::string LanguageFileName();

    // Controls at fixed places, with their object names.
    QComboBox* MakeList(QWidget* parent, const char* name, QRect place);
    QPushButton* MakeButton(const char* name, QRect place, bool accepts);
    QLabel* MakeLabel(QWidget* parent, const char* name, QRect place);
    QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect place);
    // Up-down buttons beside their field, stepping between min and max.
    TUpDown* MakeUpDown(QWidget* parent, const char* name, QLineEdit* edit, int min, int max,
                        int position);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Widens the dialog when its title (a language file's, in its font) would
    // not fit the title bar.
    void FitTitle();
};

// A language file's rows select design items in the dialogs' lists and write
// design numbers into their fields. Around a load, these put back what the
// dialog held before, once they go: the item a list showed (none when the
// list no longer has it), the number an up-down field held.
class KeptChoice {
public:
    explicit KeptChoice(QComboBox& list);
    ~KeptChoice();
    KeptChoice(const KeptChoice&) = delete;
    KeptChoice& operator=(const KeptChoice&) = delete;

private:
    QComboBox& list_;
    int index_;
};

class KeptPosition {
public:
    explicit KeptPosition(TUpDown& upDown);
    ~KeptPosition();
    KeptPosition(const KeptPosition&) = delete;
    KeptPosition& operator=(const KeptPosition&) = delete;

private:
    TUpDown& upDown_;
    int position_;
};

} // namespace tessaly
