/*
 * Feed takes the framer's pieces: broken and too-long pieces go to Reject, and whole lines are
 * parsed and routed by their verdict. Place and Reject keep the counts and stop handler exceptions
 * from ending the loop. End flushes the framer when the connection closes.
 */
#include "core/kivo/record_road.h"

namespace tessaly {

void RecordRoad::Feed(std::string_view bytes) {
    for (const LineFramer::Piece& piece : framer_.Feed(bytes)) {
        switch (piece.kind) {
        case LineFramer::Piece::Kind::Broken:
            Reject(piece.text, "cut off by a control character", Rejection::CutOff);
            continue;
        case LineFramer::Piece::Kind::TooLong:
            Reject(piece.text,
                   "longer than " + std::to_string(LineFramer::kMaxLine) +
                       " characters; dropped up to its end",
                   Rejection::NotARecord);
            continue;
        case LineFramer::Piece::Kind::Line:
            break;
        }
        const ParsedLine parsed = ParseBackupLine(piece.text);
        switch (parsed.verdict) {
        case LineVerdict::DeviceText:
            ++counts_.deviceText;
            if (OnDeviceText)
                OnDeviceText(piece.text);
            break;
        case LineVerdict::Rejected:
            Reject(piece.text, parsed.reason, Rejection::NotARecord);
            break;
        case LineVerdict::Record:
            Place(piece.text, parsed);
            break;
        }
    }
}

void RecordRoad::Place(std::string_view line, const ParsedLine& parsed) {
    try {
        // With no OnRecord handler a record still counts as placed; it is counted only if OnRecord
        // returns without throwing.
        if (OnRecord)
            OnRecord(parsed.record, parsed.buffer.data());
        ++counts_.records;
    } catch (...) {
        ++counts_.failed;
        if (!OnRecordFailed)
            return;
        try {
            OnRecordFailed(line, std::current_exception());
        } catch (...) { // NOLINT(bugprone-empty-catch): the next lines go on all the same
        }
    }
}

void RecordRoad::End() {
    // This is read before TakePartial, which clears overlong_. After a dropped overlong line
    // HasPartial is true with no bytes, so the rejection carries an empty line.
    const bool begun = framer_.HasPartial();
    const std::string partial = framer_.TakePartial();
    if (begun)
        Reject(partial, "cut short where the connection ended", Rejection::CutOff);
}

void RecordRoad::Reject(std::string_view line, const std::string& reason, Rejection kind) {
    // The line is counted even when no handler is set or the handler throws.
    ++counts_.rejected;
    if (!OnRejected)
        return;
    try {
        OnRejected(line, reason, kind);
    } catch (...) { // NOLINT(bugprone-empty-catch): the next lines go on all the same
    }
}

} // namespace tessaly
