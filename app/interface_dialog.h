// The interface dialog: USB or one of the serial ports present, and the baud
// rate of a serial port. Its list of interfaces is filled by the main window
// (item 0 USB, then "COM<n>" for each port) and its selection is the running
// program's current choice.
#pragma once

#include "app/dialog_form.h"

#include <array>

namespace tessaly {

class TInterface : public TDialogForm {
    Q_OBJECT
public:
    explicit TInterface(QWidget* parent = nullptr);

    QComboBox* ComPortCB = nullptr;
    QComboBox* BaudCB = nullptr;
    QPushButton* OK = nullptr;
    QPushButton* Cancel = nullptr;

    // The rates of BaudCB's items, in item order.
    static constexpr std::array<int, 9> kBaudRates = {1200,  2400,  4800,  9600,  19200,
                                                      28800, 38400, 57600, 115200};
    static constexpr int kDefaultBaudItem = 3;

    // Start-up: the layout correction (only when the dialog itself is the
    // Sender), then the stored language file's texts.
    void FormCreate(QObject* Sender);
    // The stored language file's texts, at start-up and on a language change;
    // the interface and the baud rate chosen stay chosen.
    void LoadTexts();
    // The baud rate matters only for a serial port.
    void ComPortCBChange(QObject* Sender);

    // The baud item of a rate, -1 when the list has none; the rate of the
    // selected item, 0 without a selection.
    static int BaudItem(int rate);
    int SelectedBaud() const;
};

} // namespace tessaly
