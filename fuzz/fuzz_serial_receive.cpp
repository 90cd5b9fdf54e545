// The serial receive pass: the backup assembler with its events set, and the
// split of the input into reads taken from the input's second byte (the first
// is unused, so that the seed corpus keeps its layout).
#include "link/telegram_assembler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t splitSeed = data[1];
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    tessaly::TelegramAssembler a;
    std::size_t seen = 0;
    a.OnKivoBackupReceived = [&](char, int, int, char, int, const char* kivo) {
        seen += std::string_view(kivo).size();
    };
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
