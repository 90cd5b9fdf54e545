/*
 * Wires a RecordRoad's handlers. BindLoggedRoad installs the record forwarding and logging shared
 * by every link. The USB and serial binders call it first, then replace handlers with wrappers
 * that call the logged handler and add a message box or an application error. LogLine builds each
 * log entry from the link name, what happened, an optional reason and the line made printable.
 */
#include "core/kivo/road_binding.h"

#include "tools/app_error.h"
#include "tools/message_box.h"

#include <string>
#include <utility>

namespace tessaly {

namespace {

void BindRecords(RecordRoad& road, const void* sender, RecordSink sink) {
    road.OnRecord = [sender, sink = std::move(sink)](const BackupRecord& r, const char* kivo) {
        // With an empty sink, records are dropped, yet the road still counts them as placed.
        if (sink)
            sink(sender, r.Info, r.StartNumber, r.Channel, r.Mode, r.Time, kivo);
    };
}

// What an error says of itself, for the log.
std::string ReasonOf(const std::exception_ptr& error) {
    try {
        // Rethrowing is how the exception's type is found: a std::exception gives its what() text,
        // and anything else gives a fixed text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "error while placing it";
    }
}

void LogLine(const RoadLog& log, std::string_view road, std::string_view what,
             std::string_view line, std::string_view reason) {
    if (!log)
        return;
    std::string text(road);
    text.append(" line ").append(what);
    if (!reason.empty())
        text.append(" (").append(reason).append(")");
    text.append(": \"").append(PrintableLine(line)).append("\"");
    log(text);
}

} // namespace

std::string PrintableLine(std::string_view line) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped too, so any escape seen in a log was written here. For example,
        // byte 0x18 becomes \x18 and a backslash becomes \x5C.
        if (u >= 0x20 && u <= 0x7E && c != '\\') {
            text.push_back(c);
        } else {
            text.append("\\x");
            text.push_back(kHex[u >> 4]);
            text.push_back(kHex[u & 0xF]);
        }
    }
    return text;
}

void BindLoggedRoad(RecordRoad& road, std::string_view link, const void* sender, RecordSink sink,
                    const RoadLog& log) {
    BindRecords(road, sender, std::move(sink));
    road.OnRejected = [log, link = std::string(link)](std::string_view line,
                                                      const std::string& reason,
                                                      RecordRoad::Rejection /*kind*/) {
        LogLine(log, link, "rejected", line, reason);
    };
    // Device text is still counted by the road but goes nowhere else.
    road.OnDeviceText = nullptr;
    road.OnRecordFailed = [log, link = std::string(link)](std::string_view line,
                                                          const std::exception_ptr& error) {
        LogLine(log, link, "not placed", line, ReasonOf(error));
    };
}

void BindUsbRoad(RecordRoad& road, const void* sender, RecordSink sink, const RoadLog& log) {
    BindLoggedRoad(road, "USB", sender, std::move(sink), log);
    // This captures a copy of the handler BindLoggedRoad just set, so the wrapper must be
    // installed after that call. Assigning road.OnRejected here does not change the copy. Too-long
    // pieces arrive as NotARecord and so also show the box.
    road.OnRejected = [logged = road.OnRejected](std::string_view line, const std::string& reason,
                                                 RecordRoad::Rejection kind) {
        logged(line, reason, kind);
        // A line cut off by the link's end is no sign of the wrong program:
        // the link tells of its end itself.
        if (kind == RecordRoad::Rejection::NotARecord)
            ShowMessageBox(kNotBackupLineText, kApplicationTitle, mb::Ok);
    };
    road.OnDeviceText = [log](std::string_view line) {
        LogLine(log, "USB", "from the device itself", line, {});
    };
    road.OnRecordFailed = [logged = road.OnRecordFailed](std::string_view line,
                                                         const std::exception_ptr& error) {
        logged(line, error);
        ShowMessageBox(kProcessingErrorText, kApplicationTitle, mb::Ok);
    };
}

void BindSerialRoad(RecordRoad& road, const void* sender, RecordSink sink, const RoadLog& log) {
    BindLoggedRoad(road, "Serial", sender, std::move(sink), log);
    road.OnDeviceText = [log](std::string_view line) {
        LogLine(log, "Serial", "from the device itself", line, {});
    };
    // As on USB, the logged handler runs first, so the error reaches the log before the
    // application error is shown.
    road.OnRecordFailed = [logged = road.OnRecordFailed](std::string_view line,
                                                         const std::exception_ptr& error) {
        logged(line, error);
        ShowApplicationError(error);
    };
}

} // namespace tessaly
