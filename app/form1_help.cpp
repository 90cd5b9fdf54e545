// The main window's Help menu, its title (caption, workbook name and the
// unsaved-changes mark), and coming to the front when the program is started
// again.
#include "app/form1.h"

#include "app/help_windows.h"
#include "app/language_at_startup.h"
#include "app/plain_text.h"
#include "tools/app_error.h"
#include "tools/extra_texts.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <filesystem>

namespace tessaly {

namespace {

QString Q(ExtraText id) {
    return QString::fromStdString(TextOf(id));
}

// Shows a Help window, made at its first showing, with the texts in force.
template <class Window> void ShowHelpWindow(TForm1& form, Window*& window) {
    if (window == nullptr)
        window = new Window(form);
    window->Refresh();
    window->show();
    // Chosen from the menu, the window comes in front once the menu has
    // closed and given the keyboard back to the main window.
    QMetaObject::invokeMethod(window, "ComeToFront", Qt::QueuedConnection);
}

} // namespace

void TForm1::BuildHelpMenu() {
    Help1 = MainMenu1->addMenu(Q(ExtraText::HelpMenu));
    Help1->setObjectName("Help1");
    Help1->menuAction()->setObjectName("Help1");
    const auto item = [this](const char* name, void (TForm1::*handler)(QObject*)) {
        auto* action = new QAction(this);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, handler, action] {
            try {
                (this->*handler)(action);
            } catch (...) {
                ShowApplicationError(std::current_exception());
            }
        });
        Help1->addAction(action);
        return action;
    };
    Keys1 = item("Keys1", &TForm1::Keys1Click);
    About1 = item("About1", &TForm1::About1Click);
    ApplyExtraTexts();
}

void TForm1::ApplyExtraTexts() {
    Help1->setTitle(Q(ExtraText::HelpMenu));
    Keys1->setText(Q(ExtraText::KeysItem));
    About1->setText(Q(ExtraText::AboutItem));
    if (KeysWindow != nullptr && KeysWindow->isVisible())
        KeysWindow->Refresh();
    if (AboutWindow != nullptr && AboutWindow->isVisible())
        AboutWindow->Refresh();
}

void TForm1::Keys1Click(QObject* /*Sender*/) {
    ShowHelpWindow(*this, KeysWindow);
}

void TForm1::About1Click(QObject* /*Sender*/) {
    ShowHelpWindow(*this, AboutWindow);
}

// ------------------------------------------------------------------ title

void TForm1::FollowWorkbookInTitle() {
    SetCaption(kForm1Caption);
    // The workbook's name and modified flag change in many places (records,
    // editing, saves on their own timer, opening, the journal's restore); the
    // title looks at both a few times a second, which costs next to nothing.
    titleTimer_ = new QTimer(this);
    titleTimer_->setInterval(kTitleFollowMs);
    connect(titleTimer_, &QTimer::timeout, this, [this] { UpdateWindowTitle(); });
    titleTimer_->start();
}

std::string TForm1::WorkbookTitleName() const {
    if (WorkbookFileName.empty())
        return {};
    return std::filesystem::path(WorkbookFileName).filename().string();
}

void TForm1::SetCaption(const std::string& caption) {
    caption_ = caption;
    titleFileName_ = WorkbookTitleName();
    SetDocumentWindowTitle(*this, QString::fromStdString(caption_),
                           QString::fromStdString(titleFileName_));
    setWindowModified(Backup->Modified());
}

void TForm1::UpdateWindowTitle() {
    if (WorkbookTitleName() != titleFileName_)
        SetCaption(caption_);
    else if (Backup->Modified() != isWindowModified())
        setWindowModified(Backup->Modified());
}

// ------------------------------------------------------------------ another start

void TForm1::BringToFront() {
    Log.WriteLine("Brought to the front: the program was started again");
    // While the window is still starting it comes up by itself.
    if (isVisible()) {
        if (isMinimized())
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        raise();
        activateWindow();
    }
    // A question or dialog that is open stays in front of the window.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

} // namespace tessaly
