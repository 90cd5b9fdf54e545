// Result telegrams: a bib entered in the bib column of the channel table sends
// one UDP datagram per channel time of that row.
#include "app/form1.h"

#include "app/settings.h"
#include "app/table_setup.h"
#include "app/updown.h"
#include "core/result_telegram.h"
#include "tools/message_box.h"
#include "tools/nvstring.h"
#include "tools/regional.h"
#include "tools/sound.h"

#include <QCheckBox>

namespace tessaly {

namespace {

constexpr int kEnter = 13;

} // namespace

// Acts only on a key release of Enter in the bib column of the channel table's sheet, with sending
// switched on; the Table Setup dialog's controls, when that dialog exists, are read in place of
// the stored settings.
void TForm1::BackupKeyUp(TF2Book* /*Sender*/, int Key, int /*Shift*/) {
    const bool sending = TableSetup != nullptr ? TableSetup->SendValuesCB->isChecked()
                                               : ReadStored(*RegTools, stored::SendViaUdp) != 0;
    const int bibColumn = TableSetup != nullptr ? TableSetup->ColUD->Position()
                                                : ReadStored(*RegTools, stored::ColumnForBib);
    int row = 0;
    int col = 0;
    Backup->GetActiveCell(row, col);
    // Row 1 is never a bib row: since Enter has already moved the cursor, row 2 means row 1 was
    // entered.
    if (Key != kEnter || row < 2 || !sending || col != bibColumn ||
        Backup->Sheet() != kChannelTableSheet)
        return;
    // Example: a bib typed in row 5, Enter pressed, the cursor sits on row 6 and the telegrams are
    // built from row 5.
    const int r = row - 1; // Enter has moved the cursor down already
    ForEachResultTelegramStep(
        Backup->get_EntryRC(r, bibColumn),
        [this, r](int column) { return Backup->get_EntryRC(r, column); }, Table.ChannelColumn,
        CurrentRegional(), Backup->MaxCol(),
        [this](const ResultTelegramStep& step) {
            // Each step either sends its text or shows it after the wrong-time-format message.
            if (step.kind == ResultTelegramStep::Kind::Send)
                SendResultTelegram(step.text);
            else
                ShowMessageBox(Messages[msg::WrongTimeFormat] + step.text, Messages[msg::Error],
                               mb::Ok);
        });
}

void TForm1::SendResultTelegram(const std::string& text) {
    const int port = TableSetup != nullptr ? TableSetup->UDPPortUD->Position()
                                           : ReadStored(*RegTools, stored::UdpPort);
    // A failed send is only logged with its reason and beeped, without a box.
    if (std::string why; !session_->sender().Send(text, UdpTargetAddress, port, why)) {
        Log.WriteLine("No result telegram sent: " + why);
        MessageBeep(2);
    }
}

} // namespace tessaly
