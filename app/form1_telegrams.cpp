// Result telegrams: a bib entered in the bib column of the channel table sends
// one UDP datagram per channel time of that row.
#include "app/form1.h"

#include "app/settings.h"
#include "app/table_setup.h"
#include "app/updown.h"
#include "tools/message_box.h"
#include "tools/nvstring.h"
#include "tools/regional.h"
#include "tools/sound.h"

#include <QCheckBox>
#include <QHostAddress>
#include <QUdpSocket>

namespace tessaly {

namespace {

constexpr int kEnter = 13;

// Characters, not bytes: a regional separator may take more than one byte.
std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from == to || from.empty())
        return;
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

} // namespace

void TForm1::BackupKeyUp(TF2Book* /*Sender*/, int Key, int /*Shift*/) {
    const bool sending = TableSetup != nullptr ? TableSetup->SendValuesCB->isChecked()
                                               : ReadStored(*RegTools, stored::SendViaUdp) != 0;
    const int bibColumn = TableSetup != nullptr ? TableSetup->ColUD->Position()
                                                : ReadStored(*RegTools, stored::ColumnForBib);
    int row = 0;
    int col = 0;
    Backup->GetActiveCell(row, col);
    if (Key != kEnter || row < 2 || !sending || col != bibColumn ||
        Backup->Sheet() != kChannelTableSheet)
        return;
    const int r = row - 1; // Enter has moved the cursor down already
    const double bib = Backup->get_NumberRC(r, bibColumn);
    if (!(bib > 0 && bib < 9999))
        return;
    const std::string prefix = " " + NVString::IntToText(static_cast<int>(bib), 4, true) + " C";
    const Regional& regional = CurrentRegional();
    for (int k = 0; k < kChannels; ++k) {
        const int column = Table.ChannelColumn[static_cast<std::size_t>(k)];
        // A channel without a column of the grid has no time to send.
        if (column < 1 || column > Backup->MaxCol())
            continue;
        std::string e = Backup->get_EntryRC(r, column);
        if (e.empty() || e.find(regional.timeSeparator) == std::string::npos ||
            e.find(regional.decimalSeparator) == std::string::npos)
            continue;
        if (CharacterCount(e) == 13) {
            ReplaceAll(e, regional.decimalSeparator, ".");
            ReplaceAll(e, regional.timeSeparator, ":");
            std::string telegram = prefix;
            telegram.append(std::to_string(k)).append("  ").append(e).append(" 00");
            SendResultTelegram(telegram);
        } else {
            ShowMessageBox(Messages[39] + e, Messages[20], mb::Ok);
        }
    }
}

void TForm1::SendResultTelegram(const std::string& text) {
    const int port = TableSetup != nullptr ? TableSetup->UDPPortUD->Position()
                                           : ReadStored(*RegTools, stored::UdpPort);
    // The address's parts are decimal numbers: "010.000.000.255" is 10.0.0.255.
    const std::optional<std::string> address = NVString::PlainDottedAddress(UdpTargetAddress);
    bool sent = false;
    if (address && UdpClient != nullptr && port > 0 && port <= 65535) {
        const QByteArray bytes = QByteArray::fromStdString(text);
        sent = UdpClient->writeDatagram(bytes, QHostAddress(QString::fromStdString(*address)),
                                        static_cast<quint16>(port)) == bytes.size();
    }
    if (!sent) {
        if (!address)
            Log.WriteLine("No result telegram sent: \"" + UdpTargetAddress +
                          "\" is no IPv4 address");
        MessageBeep(2);
    }
}

} // namespace tessaly
