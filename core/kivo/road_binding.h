// How each road hands on its records and tells of the lines it cannot use.
// Records go to the record sink either way. A line that is no record is
// counted and logged on both roads; USB also tells the operator in a box, as
// it always has. The serial line does not: its lines come at line speed, and
// a box each would stop the window.
#pragma once

#include "core/kivo/record_road.h"

#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

using RoadLog = std::function<void(std::string_view line)>;

// A line as logs show it: printable ASCII, every other byte (and the
// backslash) as \xNN, so that noise on the line cannot garble a log.
std::string PrintableLine(std::string_view line);

// Records go to `sink` with `sender`; every refused line and every record
// the sink could not place is logged as "LINK line rejected (reason):
// "line"" or "LINK line not placed (error): "line"". Lines the device sent
// about itself are left alone. The replay tool uses this as it is; each link
// adds how it tells the operator.
void BindLoggedRoad(RecordRoad& road, std::string_view link, const void* sender, RecordSink sink,
                    const RoadLog& log);
// USB: device text is logged; a rejected line shows "Be shure that you use Backup Program on Kivo",
// an error while a record is placed "Error Processing Kivo Data"; the next
// line is handled either way.
void BindUsbRoad(RecordRoad& road, const void* sender, RecordSink sink, const RoadLog& log);
// Serial: device text is logged; an error while a record is placed is shown
// as an application error.
void BindSerialRoad(RecordRoad& road, const void* sender, RecordSink sink, const RoadLog& log);

} // namespace tessaly
