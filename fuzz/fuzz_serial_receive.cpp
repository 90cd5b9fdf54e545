// The serial receive pass: every assembler and every event set, the packet size
// and the split of the input into reads taken from the input's first bytes.
#include "link/telegram_assembler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int packetSize = data[0] % 40; // 0: every read is one packet
    const std::uint8_t splitSeed = data[1];
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    tessaly::TelegramAssembler a;
    a.SetPacketSize(packetSize);
    std::size_t seen = 0;
    a.OnStringReceived = [&](std::string_view line) { seen += line.size(); };
    a.OnKivoBackupReceived = [&](char, int, int, char, int, const char* kivo) {
        seen += std::string_view(kivo).size();
    };
    a.OnVyzReceived = [&](char, int, char, int, int, const char* vyz) {
        seen += std::string_view(vyz).size();
    };
    a.OnPacketReceived = [&](std::string_view packet) { seen += packet.size(); };
    a.OnLog = [&](std::string_view line) { seen += line.size(); };

    // Read lengths from 1 to 32, following a small generator seeded by the input.
    std::uint32_t state = splitSeed * 2654435761u + 1u;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        state = state * 1103515245u + 12345u;
        std::size_t n = 1 + (state >> 16) % 32;
        if (splitSeed == 0)
            n = bytes.size(); // one read for everything
        a.Receive(bytes.substr(pos, n));
        pos += n;
    }
    a.Receive({}); // an empty read changes nothing
    return seen == static_cast<std::size_t>(-1);
}
