/*
 * Feed walks every byte once: partial_ grows until a line end or control character closes it, and
 * overlong_ skips the rest of a line past kMaxLine. TakePartial clears both when a connection
 * ends.
 */
#include "core/kivo/line_framer.h"

#include <utility>

namespace tessaly {

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

} // namespace

std::vector<LineFramer::Piece> LineFramer::Feed(std::string_view bytes) {
    std::vector<Piece> pieces;
    for (const char c : bytes) {
        // Line ends are control codes too, and only the piece kind differs; an empty partial, as
        // between CR and LF, yields nothing.
        if (IsLineEnd(c) || IsControl(c)) {
            // A line end completes the line; any other control character
            // breaks it off.
            if (!partial_.empty() && !overlong_)
                pieces.push_back({IsLineEnd(c) ? Piece::Kind::Line : Piece::Kind::Broken,
                                  std::exchange(partial_, {})});
            partial_.clear();
            overlong_ = false;
            continue;
        }
        if (overlong_)
            continue;
        // A line of exactly 256 characters followed by a line end still comes out whole; only a
        // 257th byte reports TooLong.
        if (partial_.size() == kMaxLine) {
            pieces.push_back({Piece::Kind::TooLong, std::exchange(partial_, {})});
            overlong_ = true;
            continue;
        }
        partial_.push_back(c);
    }
    return pieces;
}

std::string LineFramer::TakePartial() {
    overlong_ = false;
    return std::exchange(partial_, {});
}

} // namespace tessaly
