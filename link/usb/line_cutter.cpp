/*
 * Cuts bytes into lines, keeping state across calls: the unfinished line, a flag that skips bytes
 * until the next line end, and a count of dropped lines that TakeDropped returns and resets.
 */
#include "link/usb/line_cutter.h"

#include <utility>

namespace tessaly::usb {

std::vector<std::string> LineCutter::Feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!partial_.empty())
                lines.push_back(std::exchange(partial_, {}));
            overlong_ = false;
            continue;
        }
        if (overlong_)
            continue;
        // At the 257th byte the whole line is dropped, not cut short; overlong_ skips its rest
        // until a line end.
        if (partial_.size() == kMaxLine) {
            partial_.clear();
            overlong_ = true;
            ++dropped_;
            continue;
        }
        partial_.push_back(c);
    }
    return lines;
}

std::string LineCutter::TakePartial() {
    // Clearing the flag lets a new stream begin without skipping its first bytes.
    overlong_ = false;
    return std::exchange(partial_, {});
}

int LineCutter::TakeDropped() {
    return std::exchange(dropped_, 0);
}

} // namespace tessaly::usb
