/*
 * Builds the two help dialogs from Qt widgets and fills them from the extra texts. Each
 * constructor lays out empty widgets with object names, and Refresh sets every caption and row, so
 * it can run again to pick up texts that have changed. The Keys list is rebuilt from the
 * kKeyEntries table: section rows span both columns, and the menus row lists the access keys read
 * from the main window's menu bar at that moment. The About window lists library versions from
 * ProgramLibraries and file locations from PathsOf. Tables are read-only and unselectable, and
 * labels show their text without treating it as markup.
 */
#include "app/help_windows.h"

#include "app/form1.h"
#include "app/plain_text.h"
#include "core/xls/xls_versions.h"
#include "core/xlsx/xlsx_versions.h"
#include "link/usb/libusb_version.h"
#include "tools/extra_texts.h"
#include "tools/journal_file.h"
#include "tools/settings_store.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tessaly {

namespace {

using T = ExtraText;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Every extra text shown passes through here, so an ExtraText becomes the text in force at the
// time of the call.
QString Q(ExtraText id) {
    return Q(TextOf(id));
}

// A label that shows its text as it stands, never as markup.
QLabel* PlainLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Without this Qt guesses rich text from the content, and a path or caption holding tags would
    // be drawn as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* Heading(QWidget* parent, const char* name) {
    QLabel* label = PlainLabel(parent, name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Cells to read: no frame around the cell the keyboard is at, since nothing
// there can be chosen.
class ReadingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the drawing changes: focus stays in the table, so the keyboard still moves through
        // the cells and scrolls.
        option->state &= ~QStyle::State_HasFocus;
    }
};

// A list to read, not to edit: plain texts, wrapped, rows as high as their
// text at the columns' widths of the moment. The keys scroll it.
QTableWidget* ReadOnlyTable(QWidget* parent, const char* name, int columns) {
    auto* table = new QTableWidget(0, columns, parent);
    table->setObjectName(name);
    // The table is the delegate's parent, so the delegate is deleted with it.
    table->setItemDelegate(new ReadingDelegate(table));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setWordWrap(true);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->verticalHeader()->hide();
    // Row heights follow the wrapped text and are computed again when a column is resized.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setShowGrid(false);
    return table;
}

QTableWidgetItem* Item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    // Leaving out ItemIsSelectable and ItemIsEditable keeps the cell from being chosen or edited,
    // whatever the table's own settings.
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

QPushButton* AddCloseButton(QDialog& window, QVBoxLayout& layout) {
    auto* buttons = new QDialogButtonBox(&window);
    // The caption stays empty until the window's Refresh sets it. With RejectRole, both the button
    // and Escape, which QDialog maps to reject, end in reject and hide the dialog.
    auto* close = buttons->addButton(QString(), QDialogButtonBox::RejectRole);
    close->setObjectName("CloseButton");
    close->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &window, &QDialog::reject);
    layout.addWidget(buttons);
    return close;
}

// The rows of the Keys window, in order.
struct KeyEntry {
    // Section rows use key as their heading. Menus rows take their key text from the menu bar, not
    // from the table.
    enum class Kind { Section, Row, Menus } kind;
    ExtraText key;  // Section: its heading; Menus: unused
    ExtraText does; // Row and Menus
};

constexpr KeyEntry Section(ExtraText heading) {
    // The heading fills both fields so that the entry is complete; Refresh reads only key for a
    // section.
    return {KeyEntry::Kind::Section, heading, heading};
}
constexpr KeyEntry Row(ExtraText key, ExtraText does) {
    return {KeyEntry::Kind::Row, key, does};
}

// The order here is the order of rows in the Keys window; each Section starts a group that runs to
// the next Section.
constexpr KeyEntry kKeyEntries[] = {
    Section(T::TimesSection),         Row(T::KeyF1, T::DoesF1),
    Row(T::KeyF2, T::DoesF2),         Row(T::KeyF3, T::DoesF3),
    Row(T::KeyEnter, T::DoesEnter),   Section(T::CellsSection),
    Row(T::KeyMove, T::DoesMove),     Row(T::KeySelect, T::DoesSelect),
    Row(T::KeyTyping, T::DoesTyping), Row(T::KeyCopy, T::DoesCopy),
    Row(T::KeyCut, T::DoesCut),       Row(T::KeyPaste, T::DoesPaste),
    Row(T::KeyDelete, T::DoesDelete), Row(T::KeyUndo, T::DoesUndo),
    Row(T::KeyRedo, T::DoesRedo),     Section(T::FilesSection),
    Row(T::KeyOpen, T::DoesOpen),     Row(T::KeySave, T::DoesSave),
    Row(T::KeySaveAs, T::DoesSaveAs), Row(T::KeyClear, T::DoesClear),
    Row(T::KeyExit, T::DoesExit),     Row(T::KeyClose, T::DoesClose),
    Section(T::WindowsSection),       {KeyEntry::Kind::Menus, T::DoesMenus, T::DoesMenus},
    Row(T::KeyDialog, T::DoesDialog), Row(T::KeyNumber, T::DoesNumber),
    Row(T::KeyEscape, T::DoesEscape),
};

// "Alt+F, Alt+O, Alt+H": the access keys of the menus as their captions in
// force mark them.
QString MenuKeys(const QMenuBar& bar) {
    QStringList keys;
    for (const QAction* action : bar.actions()) {
        // mnemonic gives Alt plus the letter after an ampersand in the caption, or an empty
        // sequence when there is none, and such menus are left out. For example, a caption of
        // &File yields Alt+F in PortableText.
        const QKeySequence key = QKeySequence::mnemonic(action->text());
        if (!key.isEmpty())
            keys << key.toString(QKeySequence::PortableText);
    }
    return keys.join(QStringLiteral(", "));
}

} // namespace

THelpWindow::THelpWindow(TForm1& form, const char* name) : QDialog(&form) {
    setObjectName(name);
    // The dialog is owned by the main window and deleted with it, and its title bar loses the
    // context help button.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void THelpWindow::ComeToFront() {
    raise();
    // raise only restacks the window; activateWindow also gives it the keyboard.
    activateWindow();
}

// ------------------------------------------------------------------ Keys

TKeysWindow::TKeysWindow(TForm1& form) : THelpWindow(form, "KeysWindow"), form_(form) {
    auto* layout = new QVBoxLayout(this);
    Keys = ReadOnlyTable(this, "Keys", 2);
    // The key column starts at 260 pixels and can be dragged wider or narrower, while the
    // description column takes the rest.
    Keys->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    Keys->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    Keys->setColumnWidth(0, 260);
    layout->addWidget(Keys, 1);
    CloseButton = AddCloseButton(*this, *layout);
    resize(780, 700);
}

void TKeysWindow::Refresh() {
    SetPlainWindowTitle(*this, Q(T::KeysTitle));
    Keys->setHorizontalHeaderLabels({Q(T::KeyHeading), Q(T::DoesHeading)});
    // Refresh can run again on a window that is already filled. Spans belong to the view and would
    // otherwise stay on the reinserted rows, and setRowCount(0) drops the items of the last fill.
    Keys->clearSpans();
    Keys->setRowCount(0);
    QFont bold = Keys->font();
    bold.setBold(true);
    for (const KeyEntry& entry : kKeyEntries) {
        const int row = Keys->rowCount();
        Keys->insertRow(row);
        if (entry.kind == KeyEntry::Kind::Section) {
            QTableWidgetItem* heading = Item(Q(entry.key));
            heading->setFont(bold);
            Keys->setItem(row, 0, heading);
            // The heading item sits in column 0 and spans both columns; continue skips the
            // description cell.
            Keys->setSpan(row, 0, 1, 2);
            continue;
        }
        // The menu captions are read at each Refresh, so changed captions show their new access
        // keys here.
        const QString key =
            entry.kind == KeyEntry::Kind::Menus ? MenuKeys(*form_.MainMenu1) : Q(entry.key);
        Keys->setItem(row, 0, Item(key));
        Keys->setItem(row, 1, Item(Q(entry.does)));
    }
    CloseButton->setText(Q(T::CloseButton));
}

// ------------------------------------------------------------------ About

std::vector<LibraryVersion> ProgramLibraries() {
    // Qt fills one row twice over: qVersion is the library loaded at run time and QT_VERSION_STR
    // the headers the program was built against. The workbook libraries follow, then libusb.
    std::vector<LibraryVersion> libraries{{"Qt", qVersion(), QT_VERSION_STR}};
    for (auto& library : XlsLibraryVersions())
        libraries.push_back(std::move(library));
    for (auto& library : XlsxLibraryVersions())
        libraries.push_back(std::move(library));
    libraries.push_back(usb::LibusbVersion());
    return libraries;
}

ProgramPaths PathsOf(TForm1& form) {
    ProgramPaths paths;
    // dynamic_cast yields null when the settings back end is not a file, and the default path is
    // then shown, as it is without RegTools.
    const auto* file =
        form.RegTools ? dynamic_cast<const SettingsFile*>(&form.RegTools->Backend()) : nullptr;
    paths.settingsFile = file != nullptr ? file->Path() : DefaultSettingsPath();
    // An empty log file name falls back to the logger's default name.
    paths.logFile =
        form.Log.LogFileName().empty() ? NVLog::DefaultLogFileName() : form.Log.LogFileName();
    paths.journalFolder = tessaly::JournalFolder();
    return paths;
}

TAboutWindow::TAboutWindow(TForm1& form) : THelpWindow(form, "AboutWindow"), form_(form) {
    auto* layout = new QVBoxLayout(this);

    Caption = Heading(this, "Caption");
    QFont large = Caption->font();
    // The caption is bold, from Heading, and 1.3 times the label's usual point size.
    large.setPointSizeF(large.pointSizeF() * 1.3);
    Caption->setFont(large);
    layout->addWidget(Caption);
    auto* version = new QHBoxLayout;
    VersionLabel = PlainLabel(this, "VersionLabel");
    Version = PlainLabel(this, "Version");
    version->addWidget(VersionLabel);
    // Stretch factor 1 gives the spare width to the version text, so the label keeps its natural
    // width.
    version->addWidget(Version, 1);
    layout->addLayout(version);

    LibrariesHeading = Heading(this, "LibrariesHeading");
    layout->addWidget(LibrariesHeading);
    Libraries = ReadOnlyTable(this, "Libraries", 3);
    Libraries->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(Libraries, 1);

    FilesHeading = Heading(this, "FilesHeading");
    layout->addWidget(FilesHeading);
    auto* files = new QGridLayout;
    // label and path are references to the member pointers, so the lambda fills the window's
    // fields directly.
    const auto pathRow = [this, files](int row, QLabel*& label, QLabel*& path, const char* name,
                                       const char* pathName) {
        label = PlainLabel(this, name);
        path = PlainLabel(this, pathName);
        // The operator may copy a path from here into a file manager.
        path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        files->addWidget(label, row, 0);
        files->addWidget(path, row, 1);
    };
    pathRow(0, SettingsFileLabel, SettingsFile, "SettingsFileLabel", "SettingsFile");
    pathRow(1, LogFileLabel, LogFile, "LogFileLabel", "LogFile");
    pathRow(2, JournalFolderLabel, JournalFolder, "JournalFolderLabel", "JournalFolder");
    // The path column takes all spare width, and the label column keeps its natural width.
    files->setColumnStretch(1, 1);
    layout->addLayout(files);

    CloseButton = AddCloseButton(*this, *layout);
    resize(640, 480);
}

void TAboutWindow::Refresh() {
    SetPlainWindowTitle(*this, Q(T::AboutTitle));
    // The main window's own caption, read again at each Refresh.
    Caption->setText(Q(form_.Caption()));
    VersionLabel->setText(Q(T::VersionLabel));
    Version->setText(QStringLiteral(TESSALY_VERSION));

    LibrariesHeading->setText(Q(T::LibrariesHeading));
    Libraries->setHorizontalHeaderLabels(
        {Q(T::LibraryHeading), Q(T::InUseHeading), Q(T::BuiltWithHeading)});
    const std::vector<LibraryVersion> libraries = ProgramLibraries();
    // The row count is set from the list before filling, so a shorter list at a later Refresh
    // leaves no stale rows.
    Libraries->setRowCount(static_cast<int>(libraries.size()));
    for (int row = 0; row < static_cast<int>(libraries.size()); ++row) {
        const LibraryVersion& library = libraries[static_cast<std::size_t>(row)];
        Libraries->setItem(row, 0, Item(Q(library.name)));
        Libraries->setItem(row, 1, Item(Q(library.inUse)));
        Libraries->setItem(row, 2, Item(Q(library.builtWith)));
    }

    FilesHeading->setText(Q(T::FilesHeading));
    // Paths are taken anew at each Refresh, so a log file name set after the window was built
    // still shows here.
    const ProgramPaths paths = PathsOf(form_);
    SettingsFileLabel->setText(Q(T::SettingsFileLabel));
    SettingsFile->setText(Q(paths.settingsFile));
    LogFileLabel->setText(Q(T::LogFileLabel));
    LogFile->setText(Q(paths.logFile));
    JournalFolderLabel->setText(Q(T::JournalFolderLabel));
    JournalFolder->setText(Q(paths.journalFolder));
    CloseButton->setText(Q(T::CloseButton));
}

} // namespace tessaly
