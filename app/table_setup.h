// The column and UDP setup dialog: the spreadsheet column of each of the ten
// channels, and the result telegrams over UDP (on or off, destination port,
// column of the bibs). The columns reach the main window only when the dialog
// is confirmed; the UDP settings are stored the moment they change, and the
// telegram sender reads them from SendValuesCB, UDPPortUD and ColUD.
#pragma once

#include "app/dialog_form.h"

#include <array>
#include <string>

class QCheckBox;
class QGroupBox;

namespace tessaly {

class TTableSetup : public TDialogForm {
    Q_OBJECT
public:
    explicit TTableSetup(QWidget* parent = nullptr);

    QLabel* Label2 = nullptr;
    QLabel* Channel0L = nullptr;
    QLabel* Channel1L = nullptr;
    QLabel* Channel2L = nullptr;
    QLabel* Channel3L = nullptr;
    QLabel* Channel4L = nullptr;
    QLabel* Channel5L = nullptr;
    QLabel* Channel6L = nullptr;
    QLabel* Channel7L = nullptr;
    QLabel* Channel8L = nullptr;
    QLabel* Channel9L = nullptr;
    QComboBox* C0CB = nullptr;
    QComboBox* C1CB = nullptr;
    QComboBox* C2CB = nullptr;
    QComboBox* C3CB = nullptr;
    QComboBox* C4CB = nullptr;
    QComboBox* C5CB = nullptr;
    QComboBox* C6CB = nullptr;
    QComboBox* C7CB = nullptr;
    QComboBox* C8CB = nullptr;
    QComboBox* C9CB = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;
    QGroupBox* SendValuesGB = nullptr;
    QCheckBox* SendValuesCB = nullptr;
    QLabel* UDPPortL = nullptr;
    QLineEdit* UDPPortE = nullptr;
    TUpDown* UDPPortUD = nullptr;
    QLabel* ColL = nullptr;
    QLineEdit* ColE = nullptr;
    TUpDown* ColUD = nullptr;

    // The column list of channel n (C0CB to C9CB).
    QComboBox* ColumnList(int n) const;

    // Entry 0 begins every column entry ("Column"); entry 1 is kept for the
    // language file and not shown.
    std::array<std::string, 2> Messages{"Column", ""};

    // Entries of each column list: columns 1 to 26.
    static constexpr int kColumns = 26;

    // Start-up: the layout correction (only when the dialog itself is the
    // Sender), the texts, then the UDP settings from the store.
    void FormCreate(QObject* Sender);
    // The stored language file's texts, at start-up and on a language change:
    // the column lists in the new wording. The UDP settings, the columns
    // chosen and what the fields hold stay.
    void LoadTexts();
    // Enables the UDP fields with the check mark and stores it.
    void SendValuesCBClick(QObject* Sender);
    // Store the port and the bib column whenever their fields change.
    void UDPPortEChange(QObject* Sender);
    void ColEChange(QObject* Sender);

private:
    void FillColumnLists();

    // While the language file writes the fields' design texts, nothing is
    // stored: the stored values are put into the fields right after.
    bool loadingTexts_ = false;
};

} // namespace tessaly
