/*
 * Builds the time setup dialog in code and keeps its two lists and the time field in step with the
 * working arrays ChannelCorrespondingTime and CorrespondingTime. Choosing a channel selects the
 * corresponding time it is tied to, which then shows that time's window and ties the channel to it
 * again; choosing a corresponding time ties the selected channel to it. Editing the field writes
 * the selected window back only while the dialog is visible. FormCreate is to be called after
 * construction: it creates RegTools, corrects the layout and loads the texts.
 */
#include "app/time_setup.h"

#include "app/language_tables.h"
#include "app/language_widgets.h"
#include "app/layout.h"
#include "app/updown.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace tessaly {

namespace {

// Both arrays and both lists have ten entries; a combo box with nothing chosen reports -1, which
// this rejects.
bool IsIndex(int i) {
    return i >= 0 && i < 10;
}

} // namespace

TTimeSetup::TTimeSetup(QWidget* parent) : TDialogForm(parent, "TimeSetup", 274, 145) {
    setWindowTitle("Time Setup");
    setToolTip("Connect the channel with a corresponding time");

    ChannelCB = MakeList(this, "ChannelCB", {16, 16, 241, 21});
    ChannelCB->setToolTip("choose timing channel");
    for (int n = 0; n < 10; ++n)
        ChannelCB->addItem(QString("Channel %1").arg(n));
    ChannelCB->setCurrentIndex(0);

    CorrespondingTimeCB = MakeList(this, "CorrespondingTimeCB", {16, 48, 241, 21});
    CorrespondingTimeCB->setToolTip("choose corresponding time");
    for (int k = 0; k < 10; ++k)
        CorrespondingTimeCB->addItem(QString("Corresponding Time %1").arg(k + 1));
    CorrespondingTimeCB->setCurrentIndex(0);

    TimeEdit = MakeEdit(this, "TimeEdit", {16, 80, 121, 21});
    TimeEdit->setToolTip("Time in milliseconds");
    TimeEditUD = MakeUpDown(this, "TimeEditUD", TimeEdit, kMinTime, kMaxTime, 1000);
    TimeEditUD->setToolTip("Time in milliseconds");

    Ok = MakeButton("Ok", {98, 112, 75, 25}, true);
    Ok->setText("Ok");
    Ok->setToolTip("Apply changes");
    Cancel = MakeButton("Cancel", {182, 112, 75, 25}, false);
    Cancel->setText("Cancel");
    Cancel->setToolTip("Abort");

    // activated fires only on the operator's choice, not on setCurrentIndex, so the index changes
    // the handlers make do not call them again.
    connect(ChannelCB, &QComboBox::activated, this, [this] { ChannelCBChange(ChannelCB); });
    connect(CorrespondingTimeCB, &QComboBox::activated, this,
            [this] { CorrespondingTimeCBChange(CorrespondingTimeCB); });
    connect(TimeEdit, &QLineEdit::textChanged, this, [this] { TimeEditChange(TimeEdit); });
}

void TTimeSetup::FormCreate(QObject* Sender) {
    RegTools = std::make_unique<TRegTools>();
    if (Sender == this)
        AdjustBottomAnchors(*this);
    TakeParentFont();
    LoadTexts();
}

void TTimeSetup::LoadTexts() {
    // The channel last looked at stays chosen. The time field shows the
    // file's design text until the menu handler puts the chosen channel's
    // window into it.
    LoadDialogLanguage(LanguageFileName(), [this](const std::string& name) {
        const KeptChoice channel(*ChannelCB);
        const KeptChoice correspondingTime(*CorrespondingTimeCB);
        return LoadLanguageTimeSetup(*this, {}, name);
    });
}

void TTimeSetup::ChannelCBChange(QObject* Sender) {
    const int c = ChannelCB->currentIndex();
    if (!IsIndex(c))
        return;
    // A channel whose stored index is outside 0 to 9, say 12, leaves the second list unselected,
    // and the call below then returns without touching the field.
    const int k = ChannelCorrespondingTime[static_cast<std::size_t>(c)];
    CorrespondingTimeCB->setCurrentIndex(IsIndex(k) ? k : -1);
    CorrespondingTimeCBChange(Sender);
}

void TTimeSetup::CorrespondingTimeCBChange(QObject* /*Sender*/) {
    const int c = ChannelCB->currentIndex();
    const int k = CorrespondingTimeCB->currentIndex();
    if (!IsIndex(k))
        return;
    // setPosition clamps to 10..32000; when the dialog is shown and the text changes,
    // TimeEditChange stores the clamped value back, so a window of 5 becomes 10.
    TimeEditUD->setPosition(CorrespondingTime[static_cast<std::size_t>(k)]);
    if (IsIndex(c))
        ChannelCorrespondingTime[static_cast<std::size_t>(c)] = k;
}

void TTimeSetup::TimeEditChange(QObject* /*Sender*/) {
    // The language loader and the menu handler write the field while the
    // dialog is hidden; only the operator's changes count.
    if (!isVisible())
        return;
    const int k = CorrespondingTimeCB->currentIndex();
    if (IsIndex(k))
        CorrespondingTime[static_cast<std::size_t>(k)] = TimeEditUD->Position();
}

} // namespace tessaly
