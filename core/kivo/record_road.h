// One road of records: the bytes one link delivers, through the framer and
// the parser, to the record sink. The serial line and USB each have a road of
// their own (their partial lines must not mix), built the same way; the
// replay tool builds one for a capture.
#pragma once

#include "core/kivo/line_framer.h"
#include "core/kivo/record_parser.h"

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

class RecordRoad {
public:
    // A good record; kivoString is the line, valid during the call.
    std::function<void(const BackupRecord& record, const char* kivoString)> OnRecord;
    // Why a line did not become a record: it is no backup line, or it was
    // cut off (by a break or noise on the line, or the connection's end)
    // before it was whole.
    enum class Rejection { NotARecord, CutOff };
    // A line that is no record, or a piece that never became a whole line
    // (`line` holds what there was), with the reason in a few words.
    std::function<void(std::string_view line, const std::string& reason, Rejection kind)>
        OnRejected;
    // A line the device sent about itself ("KIVO:"); no record.
    std::function<void(std::string_view line)> OnDeviceText;
    // OnRecord raised an error (the record could not be placed); `error`
    // holds it. The road goes on with the next line either way, and an error
    // leaving this handler is dropped: the lines after it still count.
    std::function<void(std::string_view line, std::exception_ptr error)> OnRecordFailed;

    struct Counts {
        long long records = 0;
        long long rejected = 0;
        long long deviceText = 0;
        long long failed = 0; // records OnRecord could not place
    };

    // Takes the next bytes of the link; raises an event for each line they
    // complete, in order. A handler may feed more bytes meanwhile (a modal
    // box lets the loop run): those are handled at once, in their order.
    void Feed(std::string_view bytes);
    // The connection ended: a line begun is dropped (rejected, as cut short).
    void End();
    bool HasPartial() const { return framer_.HasPartial(); }
    const Counts& counts() const { return counts_; }

private:
    void Reject(std::string_view line, const std::string& reason, Rejection kind);
    void Place(std::string_view line, const ParsedLine& parsed);

    LineFramer framer_;
    Counts counts_;
};

} // namespace tessaly
