// A serial reader's bytes through the program's own serial record road, so
// that a test sees the records the program would place.
#pragma once

#include "core/kivo/road_binding.h"
#include "link/nv_com_thread.h"

#include <memory>
#include <string_view>

namespace tessaly::test {

// Binds `callback` to the records of `reader` (with the reader as sender);
// an error leaving it is shown as an application error, as in the program.
inline void OnRecords(TNVComThread& reader, RecordCallback<TNVComThread*> callback) {
    auto road = std::make_shared<RecordRoad>();
    BindSerialRoad(
        *road, &reader,
        [&reader, callback = std::move(callback)](const void*, char info, int start, int channel,
                                                  char mode, int time, const char* kivo) {
            callback(&reader, info, start, channel, mode, time, kivo);
        },
        nullptr);
    reader.OnBytesReceived = [road](TNVComThread*, std::string_view bytes) { road->Feed(bytes); };
}

} // namespace tessaly::test
