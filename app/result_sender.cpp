/*
 * Wraps one UDP socket, which Open makes and Close drops. Send checks the address, the port and
 * that a socket exists, then sends one datagram and reports any refusal through `why`.
 */
#include "app/result_sender.h"

#include "tools/nvstring.h"

#include <QHostAddress>
#include <QUdpSocket>
#include <QVariant>

#include <optional>

namespace tessaly {

ResultSender::ResultSender() = default;

ResultSender::~ResultSender() {
    Close();
}

void ResultSender::Open() {
    Close();
    socket_ = std::make_unique<QUdpSocket>();
    // Port 0 lets the system pick any free local port.
    socket_->bind(QHostAddress::AnyIPv4, 0);
    socket_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 65535);
}

void ResultSender::Close() {
    if (socket_)
        socket_->close();
    socket_.reset();
}

bool ResultSender::Send(std::string_view text, const std::string& address, int port,
                        std::string& why) {
    const std::optional<std::string> plain = NVString::PlainDottedAddress(address);
    if (!plain) {
        why = "\"" + address + "\" is no IPv4 address";
        return false;
    }
    if (port < 1 || port > 65535) {
        why = "port " + std::to_string(port) + " is not from 1 to 65535";
        return false;
    }
    if (!socket_) {
        why = "the sender is closed";
        return false;
    }
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    const qint64 sent = socket_->writeDatagram(bytes, QHostAddress(QString::fromStdString(*plain)),
                                               static_cast<quint16>(port));
    // A datagram written short, or -1 on error, counts as not sent, and `why` takes the socket's
    // own message.
    if (sent != bytes.size()) {
        why = socket_->errorString().toStdString();
        return false;
    }
    why.clear();
    return true;
}

} // namespace tessaly
