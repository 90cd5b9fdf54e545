#include "sim/pacer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessaly::sim {

Pacer::Pacer(std::uint32_t baud, std::size_t maxBurst)
    : bytesPerSecond_(baud / 10.0), maxBurst_(maxBurst) {
    if (baud < 10) {
        throw std::out_of_range("a line needs at least 10 baud");
    }
    if (maxBurst_ == 0) {
        // About 20 ms of the line, so a scheduler hiccup is made up for at once.
        maxBurst_ = std::max<std::size_t>(1, static_cast<std::size_t>(bytesPerSecond_ / 50));
    }
}

void Pacer::Start(Clock::time_point now) {
    base_ = now;
    sent_ = 0;
}

std::size_t Pacer::Allowance(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - base_).count();
    // The first byte is due at once, byte k at base + k / rate. The small
    // addition keeps a wake-up at exactly NextDue() from reading as too early
    // after the rounding of the clock's ticks.
    const double due = std::floor(elapsed * bytesPerSecond_ + 1e-3) + 1;
    const double open = due - static_cast<double>(sent_);
    if (open <= 0) {
        return 0;
    }
    if (open > static_cast<double>(maxBurst_)) {
        // Held up: forget the backlog beyond one burst, as a line would.
        const double shift = (open - static_cast<double>(maxBurst_)) / bytesPerSecond_;
        base_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(shift));
        return maxBurst_;
    }
    return static_cast<std::size_t>(open);
}

Pacer::Clock::time_point Pacer::NextDue() const {
    return base_ + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(static_cast<double>(sent_) / bytesPerSecond_));
}

void Pacer::Sent(std::size_t bytes) {
    sent_ += bytes;
}

} // namespace tessaly::sim
