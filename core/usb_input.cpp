/*
 * Cuts one USB block into lines and decodes each with ParseBackupLine. Device-text lines are only
 * counted, rejected lines show one message box each, and decoded records go to the sink. Every
 * outcome is tallied in the returned counts.
 */
#include "core/usb_input.h"

#include "tools/message_box.h"

namespace tessaly {

UsbBlockOutcome UsbControlUSBInput(const void* Sender, std::string_view data,
                                   const RecordSink& sink) {
    UsbBlockOutcome outcome;
    for (const std::string& line : SplitUsbBlock(data)) {
        // The try covers a single line, so an exception from decoding or from the sink counts one
        // error and the loop goes on to the next line.
        try {
            const ParsedLine parsed = ParseBackupLine(line);
            switch (parsed.verdict) {
            case LineVerdict::DeviceText:
                ++outcome.deviceText;
                break;
            case LineVerdict::Rejected:
                ++outcome.rejected;
                ShowMessageBox(kNotBackupLineText, kApplicationTitle, mb::Ok);
                break;
            case LineVerdict::Record: {
                const BackupRecord& r = parsed.record;
                // With no sink set, the record is still counted as handed on.
                if (sink)
                    sink(Sender, r.Info, r.StartNumber, r.Channel, r.Mode, r.Time,
                         parsed.buffer.data());
                ++outcome.records;
                break;
            }
            }
        } catch (...) {
            ++outcome.errors;
            ShowMessageBox(kProcessingErrorText, kApplicationTitle, mb::Ok);
        }
    }
    return outcome;
}

} // namespace tessaly
