// The record road as a link feeds it: the input split into reads by a small
// generator seeded by the input's first byte. The records and refusals must be
// the same as when everything comes in one read, and every record must pass
// the parser's own ranges.
#include "core/kivo/record_road.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Seen {
    std::vector<std::string> records;
    long long rejected = 0;
    long long deviceText = 0;
};

Seen Run(std::string_view bytes, std::uint8_t splitSeed) {
    tessaly::RecordRoad road;
    Seen seen;
    road.OnRecord = [&](const tessaly::BackupRecord& r, const char* kivo) {
        if (r.StartNumber < 0 || r.StartNumber > 9999 || r.Channel < 0 || r.Channel > 9 ||
            r.Time <= 0 || r.Time >= tessaly::kTicksPerDay)
            std::abort();
        seen.records.emplace_back(kivo);
    };
    // Read lengths from 1 to 32; seed 0: one read for everything.
    std::uint32_t state = splitSeed * 2654435761U + 1U;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        state = state * 1103515245U + 12345U;
        std::size_t n = 1 + (state >> 16) % 32;
        if (splitSeed == 0)
            n = bytes.size();
        road.Feed(bytes.substr(pos, n));
        pos += n;
    }
    road.Feed({}); // an empty read changes nothing
    road.End();
    seen.rejected = road.counts().rejected;
    seen.deviceText = road.counts().deviceText;
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Seen split = Run(bytes, data[0]);
    const Seen whole = Run(bytes, 0);
    if (split.records != whole.records || split.rejected != whole.rejected ||
        split.deviceText != whole.deviceText)
        std::abort();
    return 0;
}
