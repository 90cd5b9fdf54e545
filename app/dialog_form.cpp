/*
 * Gives the program's modal dialogs their shared behaviour: a fixed client size, centring on the
 * primary screen, widening when the title would not fit, and small makers for controls placed at
 * fixed rectangles. Escape and Enter are caught by an event filter on the whole application,
 * limited to key presses in widgets whose window is this dialog, and turned into Cancel and OK
 * through FormShortCut and done. KeptChoice and KeptPosition read a list's index or an up-down's
 * position when built and put it back when destroyed.
 */
#include "app/dialog_form.h"

#include "app/layout.h"
#include "app/settings.h"
#include "app/updown.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace tessaly {

namespace {
// The codes FormShortCut takes for the two keys: the character values of Escape and carriage
// return.
constexpr int kEscape = 27;
constexpr int kEnter = 13;
// Width in pixels of the up-down buttons that MakeUpDown places against the right edge of their
// field.
constexpr int kUpDownWidth = 16;
// What a dialog's title bar holds beside its title: the window icon, the close
// button and the frame's padding, as desktops draw them at their usual sizes.
constexpr int kTitleBarExtras = 96;
} // namespace

TDialogForm::TDialogForm(QWidget* parent, const char* name, int width, int height)
    : QDialog(parent) {
    setObjectName(name);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(true);
    setFixedSize(width, height);
    SetDesignClientHeight(*this, height);
    // Installed on the application, not the dialog, so a key reaches the filter before the focused
    // control sees it; the destructor removes it again, since the application would otherwise keep
    // calling a destroyed filter.
    qApp->installEventFilter(this);
}

TDialogForm::~TDialogForm() {
    qApp->removeEventFilter(this);
    // FormDestroy only resets RegTools, so a second call after an earlier one finds nothing left
    // and does no harm.
    FormDestroy(this);
}

void TDialogForm::FormDestroy(QObject* /*Sender*/) {
    RegTools.reset();
}

int TDialogForm::ShowModal() {
    // The available geometry leaves out task bars; with no primary screen the dialog stays where
    // it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    return exec();
}

void TDialogForm::done(int result) {
    // Enter closes the dialog before its field is left: the fields show the
    // numbers in force before the dialog goes.
    for (TUpDown* upDown : findChildren<TUpDown*>())
        upDown->Commit();
    QDialog::done(result);
}

void TDialogForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A language file's title or a new font can make the title wider than the bar; both are
    // checked after the base class has applied the change.
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::FontChange)
        FitTitle();
}

void TDialogForm::FitTitle() {
    // Title bars use a bold face of about the program's size.
    QFont font = this->font();
    font.setBold(true);
    // Example: a title 220 pixels wide in bold plus the 96 for the bar's extras needs 316; on a
    // 300-pixel dialog the controls shift or stretch by 16 and the width becomes 316.
    const int needed = QFontMetrics(font).horizontalAdvance(windowTitle()) + kTitleBarExtras;
    const int wider = needed - width();
    if (wider <= 0)
        return; // never narrower than the design
    // Controls anchored to the right go with the right edge; anchored to both
    // sides they stretch.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Only direct children are moved; controls inside a panel go with their panel.
        const Anchors anchors = GetAnchors(*control);
        if (!anchors.testFlag(Anchor::Right))
            continue;
        if (anchors.testFlag(Anchor::Left))
            control->resize(control->width() + wider, control->height());
        else
            control->move(control->x() + wider, control->y());
    }
    // The width only ever grows: once widened, a shorter title finds wider at zero or below and
    // leaves it.
    setFixedWidth(width() + wider);
}

// Keys other than 27 and 13 leave Handled as the caller set it.
void TDialogForm::FormShortCut(int Key, bool& Handled) {
    if (Key == kEscape) {
        done(QDialog::Rejected);
        Handled = true;
    } else if (Key == kEnter) {
        done(QDialog::Accepted);
        Handled = true;
    }
}

bool TDialogForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // A key in another window, such as the main window behind, passes through untouched.
    if (widget == nullptr || widget->window() != this)
        return QDialog::eventFilter(watched, event);
    int key = 0;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Escape:
        key = kEscape;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = kEnter;
        break;
    default:
        return QDialog::eventFilter(watched, event);
    }
    bool handled = false;
    FormShortCut(key, handled);
    // Returning true swallows the key: a focused line edit or button never sees Escape or Enter.
    return handled;
}

void TDialogForm::TakeParentFont() {
    setAttribute(Qt::WA_WindowPropagation, true);
    setFont(QFont()); // no font of its own: the parent's comes through
}

std::string TDialogForm::LanguageFileName() {
    // RegTools must be set: this is only valid between FormCreate and FormDestroy.
    return ReadStoredText(*RegTools, stored::LoadLanguageFile);
}

QComboBox* TDialogForm::MakeList(QWidget* parent, const char* name, QRect place) {
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->setEditable(false);
    list->setGeometry(place);
    return list;
}

QPushButton* TDialogForm::MakeButton(const char* name, QRect place, bool accepts) {
    auto* button = new QPushButton(this);
    button->setObjectName(name);
    button->setGeometry(place);
    // Enter is decided by the event filter; auto-default off keeps a focused button from also
    // taking it.
    button->setAutoDefault(false);
    // Right and bottom anchors make FitTitle move the button with the right edge when the dialog
    // widens.
    SetAnchors(*button, Anchors(Anchor::Right) | Anchor::Bottom);
    if (accepts)
        connect(button, &QPushButton::clicked, this, &QDialog::accept);
    else
        connect(button, &QPushButton::clicked, this, &QDialog::reject);
    return button;
}

QLabel* TDialogForm::MakeLabel(QWidget* parent, const char* name, QRect place) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(place);
    return label;
}

QLineEdit* TDialogForm::MakeEdit(QWidget* parent, const char* name, QRect place) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(place);
    return edit;
}

TUpDown* TDialogForm::MakeUpDown(QWidget* parent, const char* name, QLineEdit* edit, int min,
                                 int max, int position) {
    auto* upDown = new TUpDown(parent);
    upDown->setObjectName(name);
    // Directly right of the field, with its top and height.
    upDown->setGeometry(edit->x() + edit->width(), edit->y(), kUpDownWidth, edit->height());
    upDown->setRange(min, max);
    upDown->setAssociate(edit);
    upDown->setPosition(position);
    return upDown;
}

KeptChoice::KeptChoice(QComboBox& list) : list_(list), index_(list.currentIndex()) {}

KeptChoice::~KeptChoice() {
    // Example: index 4 kept, but the load left only three items: the list selects nothing (-1)
    // rather than an item it lacks.
    list_.setCurrentIndex(index_ < list_.count() ? index_ : -1);
}

KeptPosition::KeptPosition(TUpDown& upDown) : upDown_(upDown), position_(upDown.Position()) {}

KeptPosition::~KeptPosition() {
    upDown_.setPosition(position_);
}

} // namespace tessaly
