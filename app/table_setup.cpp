/*
 * Builds the column and UDP setup dialog in code: ten rows of a label and a column list, a group
 * with the UDP check mark and the port and bib column fields with their up-down controls, and Ok
 * and Cancel. FormCreate must follow the constructor, because it creates RegTools, which every
 * change handler needs before it stores anything; it then loads the texts and puts the stored UDP
 * values into the fields. LoadTexts refills the lists in the loaded wording, keeps each list's
 * choice, and raises loadingTexts_ so the field texts the language file writes are not stored.
 */
#include "app/table_setup.h"

#include "app/language_tables.h"
#include "app/language_widgets.h"
#include "app/layout.h"
#include "app/settings.h"
#include "app/updown.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tessaly {

namespace {
constexpr char kColumnHint[] = "Choose a column for this channel";
constexpr char kPortHint[] = "Please enter Port for UDP Communication";
constexpr char kBibHint[] = "Please enter Column for the bibs";
constexpr int kRowHeight = 30;
} // namespace

TTableSetup::TTableSetup(QWidget* parent) : TDialogForm(parent, "TableSetup", 281, 517) {
    setWindowTitle("Table Setup");
    setToolTip("Please choose in which column  the timing channels should be written");

    Label2 = MakeLabel(this, "Label2", {16, 8, 249, 17});
    Label2->setText("Setup Columns for each channel:");

    // Pointers to the ten named members, so the loop can create each row once and still leave
    // every widget reachable under its own field name.
    QLabel** labels[] = {&Channel0L, &Channel1L, &Channel2L, &Channel3L, &Channel4L,
                         &Channel5L, &Channel6L, &Channel7L, &Channel8L, &Channel9L};
    QComboBox** lists[] = {&C0CB, &C1CB, &C2CB, &C3CB, &C4CB, &C5CB, &C6CB, &C7CB, &C8CB, &C9CB};
    for (int n = 0; n < 10; ++n) {
        // Rows are 30 pixels apart from 32 down: channel 0 at 32, channel 9 at 302, ending above
        // the group box at 336.
        const int top = 32 + n * kRowHeight;
        const QByteArray labelName = QString("Channel%1L").arg(n).toLatin1();
        const QByteArray listName = QString("C%1CB").arg(n).toLatin1();
        QLabel* label = MakeLabel(this, labelName.constData(), {16, top + 3, 72, 17});
        label->setText(QString("Channel %1:").arg(n));
        label->setToolTip(kColumnHint);
        QComboBox* list = MakeList(this, listName.constData(), {96, top, 169, 21});
        list->setToolTip(kColumnHint);
        // A label's '&' marks its access key, which takes the focus to its list.
        label->setBuddy(list);
        *labels[n] = label;
        *lists[n] = list;
    }

    // The heading's access key leads to the first channel's list.
    Label2->setBuddy(C0CB);

    SendValuesGB = new QGroupBox(this);
    SendValuesGB->setObjectName("SendValuesGB");
    SendValuesGB->setGeometry(16, 336, 249, 128);
    SendValuesGB->setTitle("Send Values");
    SendValuesGB->setToolTip("Send values via UDP");

    SendValuesCB = new QCheckBox(SendValuesGB);
    SendValuesCB->setObjectName("SendValuesCB");
    SendValuesCB->setGeometry(12, 24, 225, 17);
    SendValuesCB->setText("Send Values via UDP");
    SendValuesCB->setToolTip("if checke the times are send via UDP as KDX Format");

    UDPPortL = MakeLabel(SendValuesGB, "UDPPortL", {12, 59, 104, 17});
    UDPPortL->setText("Port:");
    UDPPortL->setToolTip(kPortHint);
    UDPPortE = MakeEdit(SendValuesGB, "UDPPortE", {120, 56, 81, 21});
    UDPPortE->setToolTip(kPortHint);
    // Ports run from 1 to 32767; a typed 40000 is read as 32767.
    UDPPortUD = MakeUpDown(SendValuesGB, "UDPPortUD", UDPPortE, 1, 32767, 1);
    UDPPortUD->setToolTip(kPortHint);
    UDPPortL->setBuddy(UDPPortE);

    ColL = MakeLabel(SendValuesGB, "ColL", {12, 91, 104, 17});
    ColL->setText("Column for bib:");
    ColL->setToolTip(kBibHint);
    ColE = MakeEdit(SendValuesGB, "ColE", {120, 88, 81, 21});
    ColE->setToolTip(kBibHint);
    ColUD = MakeUpDown(SendValuesGB, "ColUD", ColE, 1, 255, 1);
    ColUD->setToolTip(kBibHint);
    ColL->setBuddy(ColE);

    Ok = MakeButton("Ok", {106, 484, 75, 25}, true);
    Ok->setText("Ok");
    Ok->setToolTip("Apply Changes");
    Cancel = MakeButton("Cancel", {190, 484, 75, 25}, false);
    Cancel->setText("Cancel");
    Cancel->setToolTip("Abort");

    // Each handler reads its own widget and ignores the sender; the two text handlers store on
    // every text change once FormCreate has made RegTools.
    connect(SendValuesCB, &QCheckBox::toggled, this, [this] { SendValuesCBClick(SendValuesCB); });
    connect(UDPPortE, &QLineEdit::textChanged, this, [this] { UDPPortEChange(UDPPortE); });
    connect(ColE, &QLineEdit::textChanged, this, [this] { ColEChange(ColE); });
}

QComboBox* TTableSetup::ColumnList(int n) const {
    const std::array<QComboBox*, 10> lists = {C0CB, C1CB, C2CB, C3CB, C4CB,
                                              C5CB, C6CB, C7CB, C8CB, C9CB};
    // at() throws std::out_of_range for n outside 0 to 9 rather than reading past the array.
    return lists.at(static_cast<std::size_t>(n));
}

void TTableSetup::FormCreate(QObject* Sender) {
    RegTools = std::make_unique<TRegTools>();
    if (Sender == this)
        AdjustBottomAnchors(*this);
    TakeParentFont();
    LoadTexts();

    // When a field's text changes, its change handler stores the clamped number back, so a stored
    // port of 40000 would be stored again as 32767.
    UDPPortUD->setPosition(ReadStored(*RegTools, stored::UdpPort));
    // Only a change of the check mark enables or disables the group's fields.
    SendValuesCB->setChecked(ReadStored(*RegTools, stored::SendViaUdp) != 0);
    ColUD->setPosition(ReadStored(*RegTools, stored::ColumnForBib));
}

void TTableSetup::LoadTexts() {
    // The choices are saved first because FillColumnLists clears every list and leaves it with
    // nothing selected.
    std::array<int, 10> chosen{};
    for (int n = 0; n < 10; ++n)
        chosen[static_cast<std::size_t>(n)] = ColumnList(n)->currentIndex();
    loadingTexts_ = true;
    // The catch lowers the flag too before rethrowing, so a failed load cannot leave the port and
    // column handlers silenced for good.
    try {
        // The telegram sender reads the port and the bib column from the
        // fields: they hold their numbers again before a box about the file
        // lets a telegram go.
        LoadDialogLanguage(LanguageFileName(), [this](const std::string& name) {
            const KeptPosition port(*UDPPortUD);
            const KeptPosition bibColumn(*ColUD);
            return LoadLanguageTableSetup(*this, Messages, name);
        });
    } catch (...) {
        loadingTexts_ = false;
        throw;
    }
    loadingTexts_ = false;
    FillColumnLists();
    // A saved index of -1, a list with nothing chosen yet, stays unselected.
    for (int n = 0; n < 10; ++n)
        ColumnList(n)->setCurrentIndex(chosen[static_cast<std::size_t>(n)]);
}

void TTableSetup::FillColumnLists() {
    for (int n = 0; n < 10; ++n) {
        QComboBox* list = ColumnList(n);
        list->clear();
        for (int i = 0; i < kColumns; ++i)
            list->addItem(QString::fromStdString(Messages[0] + " " + std::to_string(i + 1)));
        list->setCurrentIndex(-1); // the menu handler selects the channel's column
    }
}

void TTableSetup::SendValuesCBClick(QObject* /*Sender*/) {
    const bool on = SendValuesCB->isChecked();
    for (QWidget* control :
         std::initializer_list<QWidget*>{UDPPortL, UDPPortE, UDPPortUD, ColL, ColE, ColUD})
        control->setEnabled(on);
    // Before FormCreate RegTools is empty and the check mark is not stored, though the fields are
    // still enabled or disabled.
    if (RegTools)
        WriteStored(*RegTools, stored::SendViaUdp, on ? 1 : 0);
}

void TTableSetup::UDPPortEChange(QObject* /*Sender*/) {
    if (RegTools && !loadingTexts_)
        WriteStored(*RegTools, stored::UdpPort, UDPPortUD->Position());
}

void TTableSetup::ColEChange(QObject* /*Sender*/) {
    if (RegTools && !loadingTexts_)
        WriteStored(*RegTools, stored::ColumnForBib, ColUD->Position());
}

} // namespace tessaly
