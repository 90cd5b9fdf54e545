// Cuts the byte stream read from the device into lines. A line ends at a
// carriage return or a line feed; CR LF, LF CR and runs of line ends count as
// one end, so no empty line is ever produced, even when the two characters of
// a CR LF arrive in different reads. The bytes of a line that has not ended
// yet are kept until its end arrives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::usb {

class LineCutter {
public:
    // A backup line is about 30 characters; anything this long without a line
    // end is noise, and is dropped rather than kept growing.
    static constexpr std::size_t kMaxLine = 256;

    // Takes the next bytes; returns the lines they complete, in order, without
    // their line ends.
    std::vector<std::string> Feed(std::string_view bytes);

    // The bytes of the line not ended yet.
    const std::string& Partial() const { return partial_; }

    // Forgets the line not ended yet and returns it; used when the stream
    // stops, as a cut-off line is never handed on as if it were whole.
    std::string TakePartial();

    // How many over-long lines were dropped since the last call.
    int TakeDropped();

private:
    std::string partial_;
    bool overlong_ = false; // dropping bytes until the next line end
    int dropped_ = 0;
};

} // namespace tessaly::usb
