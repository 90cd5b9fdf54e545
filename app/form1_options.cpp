// The main window's Options menu: the interface, time and column dialogs.
#include "app/form1.h"

#include "app/interface_dialog.h"
#include "app/settings.h"
#include "app/table_setup.h"
#include "app/time_setup.h"
#include "link/port_names.h"
#include "tools/message_box.h"

#include <QComboBox>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tessaly {

namespace {

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

// The item of the interface list that names serial port n, -1 when none does.
// Item 0 stands for USB whatever it reads.
int PortItem(const QComboBox& list, int n) {
    const std::string name = "COM" + std::to_string(n);
    for (int i = 1; i < list.count(); ++i)
        if (SameTextIgnoringCase(list.itemText(i).toStdString(), name))
            return i;
    return -1;
}

// The port number of an item "COM<n>": its text from the fourth character on
// as a decimal number, 0 when it is none.
int PortNumberOf(const std::string& item) {
    if (item.size() <= 3)
        return 0;
    int n = 0;
    const char* first = item.data() + 3;
    const char* last = item.data() + item.size();
    const auto [end, ec] = std::from_chars(first, last, n);
    return ec == std::errc() && end == last ? n : 0;
}

// Panel 7 after the serial reader was asked to open.
void ShowSerialOpenResult(TForm1& form) {
    if (form.SerialReader->ok())
        form.SetPanelText(7, form.Messages[msg::KivoOnCom] + " " +
                                 std::to_string(form.SerialReader->Port()));
    else
        form.SetPanelText(7, form.Messages[msg::CouldNotOpenSerialPort] + " " +
                                 form.SerialReader->DeviceName());
}

} // namespace

void TForm1::FillInterfaceList() {
    if (Interface == nullptr || !SerialReader)
        return;
    std::vector<std::string> ports = EnumComDevices(SerialReader->portNames());
    std::stable_sort(ports.begin(), ports.end(), LessIgnoringCase);

    QComboBox* list = Interface->ComPortCB;
    list->clear();
    list->addItem(QString::fromStdString(Messages[msg::KivoUsb]));
    for (const std::string& port : ports)
        list->addItem(QString::fromStdString(port));
    list->setCurrentIndex(-1);

    const int comPort = ReadStored(*RegTools, stored::ComPort);
    if (comPort > 0) {
        const int item = PortItem(*list, comPort);
        if (item < 0)
            ShowMessageBox(Messages[msg::CouldNotFindSerialPort], Messages[msg::PortOpenError],
                           mb::Ok);
        list->setCurrentIndex(item);
    } else if (comPort == 0) {
        list->setCurrentIndex(0);
    }
}

void TForm1::Interface1Click(QObject* Sender) {
    if (Interface == nullptr)
        return;
    QComboBox* list = Interface->ComPortCB;
    // A lost port is still the operator's choice: the dialog shows it, and
    // OK alone does not give it up.
    const bool waiting = SerialReader->Reopening();
    const DeviceIdentity lost = SerialReader->Device();
    const int lostPort = SerialReader->Port();
    list->setCurrentIndex(SerialReader->ok() || waiting ? PortItem(*list, SerialReader->Port())
                                                        : 0);
    Interface->ComPortCBChange(Sender);
    if (const int baudItem = TInterface::BaudItem(SerialReader->Baud()); baudItem >= 0)
        Interface->BaudCB->setCurrentIndex(baudItem);

    if (Interface->ShowModal() != QDialog::Accepted)
        return;
    const int item = list->currentIndex();
    if (item < 0 && waiting)
        return; // nothing chosen: the lost port is still waited for

    // A port that was lost is no longer waited for: the operator chose anew.
    if (SerialReader->ok() || SerialReader->Reopening())
        SerialReader->ClosePort();
    else
        CloseUsbForNewChoice();

    if (item == 0) {
        OpenUsbChosen();
        return;
    }
    if (item < 0)
        return;
    const int chosen = PortNumberOf(list->itemText(item).toStdString());
    try {
        SerialReader->setPort(chosen);
        if (const int baud = Interface->SelectedBaud(); baud > 0)
            SerialReader->setBaud(baud);
        SerialReader->OpenPort();
        ShowSerialOpenResult(*this);
        if (SerialReader->ok())
            ShowLinkBack(PanelText(7));
    } catch (...) {
        const std::string text =
            Messages[msg::CouldNotOpenSerialPort] + " " + SerialReader->DeviceName();
        ShowMessageBox(WithCause(text, SerialReader->OpenFailure()), Messages[msg::PortOpenError],
                       mb::Ok);
        SetPanelText(7, text);
    }
    // The lost port chosen again and still not there: its device is still
    // waited for.
    if (waiting && chosen == lostPort && !SerialReader->ok()) {
        SerialReader->ResumeWaiting(lost);
        ShowLinkLost(SerialLostText(*SerialReader), false);
    }
}

void TForm1::TimeSetup1Click(QObject* Sender) {
    if (TimeSetup == nullptr)
        return;
    TimeSetup->ChannelCorrespondingTime = Table.ChannelCorrespondingTime;
    TimeSetup->CorrespondingTime = Table.CorrespondingTime;
    TimeSetup->ChannelCBChange(Sender);
    if (TimeSetup->ShowModal() != QDialog::Accepted)
        return;
    Table.ChannelCorrespondingTime = TimeSetup->ChannelCorrespondingTime;
    Table.CorrespondingTime = TimeSetup->CorrespondingTime;
}

void TForm1::ColumnSetup1Click(QObject* /*Sender*/) {
    if (TableSetup == nullptr)
        return;
    for (int n = 0; n < kChannels; ++n) {
        QComboBox* list = TableSetup->ColumnList(n);
        const int entry = Table.ChannelColumn[static_cast<std::size_t>(n)] - 1;
        list->setCurrentIndex(entry >= 0 && entry < list->count() ? entry : -1);
    }
    if (TableSetup->ShowModal() != QDialog::Accepted)
        return;
    for (int n = 0; n < kChannels; ++n) {
        // A list left without a selection (its column lies beyond the list)
        // keeps the channel where it is rather than dropping its times.
        const int entry = TableSetup->ColumnList(n)->currentIndex();
        if (entry >= 0)
            Table.ChannelColumn[static_cast<std::size_t>(n)] = entry + 1;
    }
    Table.SetColumnTitles();
}

} // namespace tessaly
