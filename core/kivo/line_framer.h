// Cuts the bytes a link delivers into lines, the same way for the serial line
// and for USB, so that a stream split over any number of reads gives the same
// lines.
//
// - A line ends at a carriage return or a line feed; CR LF, LF CR and runs of
//   line ends count as one end, so no empty line is ever made.
// - Any other control character (codes 0 to 31 and 127) breaks the line being
//   received: line noise, or the break a link puts in the stream where a
//   connection ended or began, so that the start of a line from one
//   connection is never completed by the end of one from another. The broken
//   piece is handed on as such, to be logged.
// - A line longer than kMaxLine is dropped up to its end, and handed on as
//   such once, with its first kMaxLine characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class LineFramer {
public:
    // A backup line is about 30 characters; anything this long without a line
    // end is noise.
    static constexpr std::size_t kMaxLine = 256;
    // What a link puts in its stream where a connection began or ended.
    static constexpr char kBreak = '\x18';

    struct Piece {
        enum class Kind {
            Line,    // a whole line, without its end
            Broken,  // the start of a line that a control character cut off
            TooLong, // the first kMaxLine characters of a line that was dropped
        };
        Kind kind = Kind::Line;
        std::string text;
    };

    // Takes the next bytes; returns what they complete, in order. The state
    // is updated before the caller sees any piece, so a caller may feed more
    // bytes while it handles them.
    std::vector<Piece> Feed(std::string_view bytes);

    // Whether a line has begun and not ended yet.
    bool HasPartial() const { return !partial_.empty() || overlong_; }
    // Forgets the line not ended yet and returns its bytes (the connection
    // ended: a cut-off line is never handed on as if it were whole).
    std::string TakePartial();

private:
    std::string partial_;
    bool overlong_ = false; // dropping bytes until the next line end
};

} // namespace tessaly
