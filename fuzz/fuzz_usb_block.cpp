// The USB road: bytes cut into lines, checked, decoded and placed by the
// channel table in a workbook, message boxes answered by a silent presenter.
#include "core/channel_table.h"
#include "core/kivo/road_binding.h"
#include "core/workbook.h"
#include "tools/message_box.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        tessaly::SetMessageBoxPresenter(
            [](const std::string&, const std::string&, int) { return tessaly::mb::IdOk; });
        return true;
    }();
    (void)quiet;

    tessaly::Workbook book;
    tessaly::ChannelTable table(book);
    table.SetupSheets("DayTime", "LastDetection");
    table.FinishSheetSetup();
    tessaly::RecordSink sink = [&table](const void* sender, char info, int start, int channel,
                                        char mode, int time, const char* kivo) {
        table.BackupReceived(sender, info, start, channel, mode, time, kivo);
    };
    tessaly::RecordRoad road;
    tessaly::BindUsbRoad(road, &book, sink, nullptr);
    std::string_view block(reinterpret_cast<const char*>(data), size);
    // The same bytes twice: the second pass places into rows the first one filled.
    road.Feed(block);
    road.Feed(block);
    road.End();
    table.ResumeBelowExistingRows();
    return 0;
}
