// The race as it runs, without any window: the workbook with the channel
// table and the detection list, the placement of records, the operator's
// undo history, the links and the record roads that turn their bytes into
// records, and the sender of result telegrams. The main window shows it (the grid edits its
// workbook) and asks it to read and write workbook files.
#pragma once

#include "app/result_sender.h"
#include "core/channel_table.h"
#include "core/edit_history.h"
#include "core/kivo/record_road.h"
#include "core/workbook.h"
#include "link/kivo_usb.h"
#include "link/nv_com_thread.h"
#include "tools/capture_file.h"

#include <functional>
#include <memory>
#include <string>

namespace tessaly {

class RaceSession {
public:
    RaceSession() = default;
    RaceSession(const RaceSession&) = delete;
    RaceSession& operator=(const RaceSession&) = delete;

    Workbook& book() { return book_; }
    const Workbook& book() const { return book_; }
    ChannelTable& table() { return table_; }
    EditHistory& edits() { return edits_; }
    // The bytes of each link become records here; each road keeps the line
    // its link left unfinished.
    RecordRoad& serialRoad() { return serialRoad_; }
    RecordRoad& usbRoad() { return usbRoad_; }
    ResultSender& sender() { return sender_; }
    // The links: the serial reader and the USB link, made and opened by the
    // window as the operator chose; the USB link's bytes are also kept in
    // its capture when the settings ask for one.
    std::unique_ptr<TNVComThread>& serialLink() { return serialLink_; }
    std::unique_ptr<TKivoUSB>& usbLink() { return usbLink_; }
    CaptureFile& usbCapture() { return usbCapture_; }

    // Reads the workbook file at `path` (either format, by its content) in
    // place of every sheet; the current sheet becomes 1, the workbook counts
    // as unmodified and the undo history is forgotten (its cells are gone).
    // False, with `error` saying why, when the file is missing, unreadable,
    // no workbook or damaged: the sheets are then left as they were.
    bool ReadWorkbook(const std::string& path, std::string& error);
    // Writes every sheet to `path` in the format its name asks for. Throws
    // XlsError.
    void WriteWorkbook(const std::string& path) const;

    // Told after ReadWorkbook replaced the sheets.
    std::function<void()> OnWorkbookRead;

private:
    Workbook book_;
    ChannelTable table_{book_};
    EditHistory edits_;
    RecordRoad serialRoad_;
    RecordRoad usbRoad_;
    ResultSender sender_;
    std::unique_ptr<TNVComThread> serialLink_;
    std::unique_ptr<TKivoUSB> usbLink_;
    CaptureFile usbCapture_{"USB capture"};
};

} // namespace tessaly
