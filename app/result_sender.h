// Sends result telegrams as UDP datagrams to the address and port the
// operator set up. Opened when the window starts and closed when it closes;
// a telegram that cannot be sent is refused with the reason, never queued.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class QUdpSocket;

namespace tessaly {

class ResultSender {
public:
    ResultSender();
    ~ResultSender();
    ResultSender(const ResultSender&) = delete;
    ResultSender& operator=(const ResultSender&) = delete;

    // Opens the sending socket (any local port of IPv4); again after Close.
    void Open();
    void Close();
    bool IsOpen() const { return socket_ != nullptr; }
    // The socket, for a check that it stays the same one.
    const QUdpSocket* Socket() const { return socket_.get(); }

    // Sends `text` to `address` (dotted IPv4, each part a decimal number:
    // "010.000.000.255" is 10.0.0.255) at `port` (1 to 65535). False, with
    // `why` set, when the address is no IPv4 address, the port is out of
    // range, the sender is closed or the datagram was not sent whole.
    bool Send(std::string_view text, const std::string& address, int port, std::string& why);

private:
    std::unique_ptr<QUdpSocket> socket_;
};

} // namespace tessaly
