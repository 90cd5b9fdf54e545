// The time and channel setup dialog: each channel is tied to one of ten
// corresponding times, and each corresponding time is a window (in 1/10000 s,
// though the field's hint speaks of milliseconds) within which the times of
// its channels share a row. The dialog edits a working copy of the main
// window's two arrays; the menu handler copies them in and, on OK, back.
#pragma once

#include "app/dialog_form.h"

#include <array>
#include <cstdint>

namespace tessaly {

class TTimeSetup : public TDialogForm {
    Q_OBJECT
public:
    explicit TTimeSetup(QWidget* parent = nullptr);

    QComboBox* ChannelCB = nullptr;
    QComboBox* CorrespondingTimeCB = nullptr;
    QLineEdit* TimeEdit = nullptr;
    TUpDown* TimeEditUD = nullptr;
    QPushButton* Ok = nullptr;
    QPushButton* Cancel = nullptr;

    static constexpr int kMinTime = 10;
    static constexpr int kMaxTime = 32000;

    // Working state: for channel n the index of its corresponding time; for
    // index k the window of that corresponding time.
    std::array<std::int32_t, 10> ChannelCorrespondingTime{};
    std::array<std::int32_t, 10> CorrespondingTime{};

    // Start-up: the layout correction (only when the dialog itself is the
    // Sender), then the stored language file's texts.
    void FormCreate(QObject* Sender);
    // The stored language file's texts, at start-up and on a language change;
    // the channel and corresponding time chosen stay.
    void LoadTexts();
    // Shows the corresponding time of the selected channel and its window.
    void ChannelCBChange(QObject* Sender);
    // Shows the selected corresponding time's window and ties the selected
    // channel to it.
    void CorrespondingTimeCBChange(QObject* Sender);
    // While the dialog is shown, a changed field changes the selected window.
    void TimeEditChange(QObject* Sender);
};

} // namespace tessaly
