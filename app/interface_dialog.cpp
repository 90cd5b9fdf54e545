/*
 * Builds the interface settings dialog, with an interface list and a baud list filled from
 * kBaudRates, and converts between baud rates and list positions. FormCreate runs after
 * construction: it creates the dialog's settings tools, adjusts the bottom anchors only when the
 * dialog itself is the sender, takes the parent's font and loads the language texts.
 */
#include "app/interface_dialog.h"

#include "app/language_tables.h"
#include "app/language_widgets.h"
#include "app/layout.h"

#include <QComboBox>
#include <QPushButton>

#include <algorithm>

namespace tessaly {

TInterface::TInterface(QWidget* parent) : TDialogForm(parent, "Interface", 240, 153) {
    setWindowTitle("Interface Settings");
    setToolTip("Interface to timing device");

    ComPortCB = MakeList(this, "ComPortCB", {40, 32, 145, 21});
    ComPortCB->setToolTip("choose Interface");
    BaudCB = MakeList(this, "BaudCB", {40, 64, 145, 21});
    BaudCB->setToolTip("choose Baud rate");
    // List positions equal kBaudRates indices, which BaudItem and SelectedBaud rely on.
    for (int rate : kBaudRates)
        BaudCB->addItem(QString::number(rate));
    BaudCB->setCurrentIndex(kDefaultBaudItem);

    OK = MakeButton("OK", {162, 123, 75, 25}, true);
    OK->setText("OK");
    OK->setToolTip("Apply changes");
    Cancel = MakeButton("Cancel", {77, 124, 75, 25}, false);
    Cancel->setText("Cancel");
    Cancel->setToolTip("Abort");

    connect(ComPortCB, &QComboBox::activated, this, [this] { ComPortCBChange(ComPortCB); });
}

void TInterface::FormCreate(QObject* Sender) {
    RegTools = std::make_unique<TRegTools>();
    if (Sender == this)
        AdjustBottomAnchors(*this);
    TakeParentFont();
    LoadTexts();
}

void TInterface::LoadTexts() {
    // The file's lines refill the baud list and select their design items;
    // the choices are back before a box about the file lets anything ask
    // which interface is chosen.
    LoadDialogLanguage(LanguageFileName(), [this](const std::string& name) {
        const KeptChoice port(*ComPortCB);
        const KeptChoice baud(*BaudCB);
        return LoadLanguageInterface(*this, {}, name);
    });
}

void TInterface::ComPortCBChange(QObject* /*Sender*/) {
    // The baud rate can be chosen only for interface items after the first.
    BaudCB->setEnabled(ComPortCB->currentIndex() > 0);
}

int TInterface::BaudItem(int rate) {
    const auto it = std::find(kBaudRates.begin(), kBaudRates.end(), rate);
    // A rate not in the table gives -1.
    return it == kBaudRates.end() ? -1 : static_cast<int>(it - kBaudRates.begin());
}

int TInterface::SelectedBaud() const {
    const int item = BaudCB->currentIndex();
    // Returns 0 when nothing is selected (index -1) or the index lies beyond the table.
    if (item < 0 || item >= static_cast<int>(kBaudRates.size()))
        return 0;
    return kBaudRates[static_cast<std::size_t>(item)];
}

} // namespace tessaly
