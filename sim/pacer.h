// Pacing of the bytes on a simulated serial line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tessaly::sim {

// Lets bytes go out no faster than a line of a given baud rate carries them,
// ten bits a byte (start bit, eight data bits, stop bit). Byte k after Start()
// is due at start + k / (baud / 10): the deadlines are absolute, so waking up
// late costs no rate, the late bytes simply go out together. A writer that is
// held up for longer (a reader that does not read) does not earn a burst
// beyond `maxBurst` bytes once it may go on.
class Pacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pacer(std::uint32_t baud, std::size_t maxBurst = 0);

    void Start(Clock::time_point now);
    // Bytes that may be written at `now` (0 until the next deadline).
    std::size_t Allowance(Clock::time_point now);
    // The moment the next byte is due.
    Clock::time_point NextDue() const;
    void Sent(std::size_t bytes);

    double BytesPerSecond() const { return bytesPerSecond_; }

private:
    double bytesPerSecond_;
    std::size_t maxBurst_;
    Clock::time_point base_{};
    std::uint64_t sent_ = 0; // bytes since base_
};

} // namespace tessaly::sim
