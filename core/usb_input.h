// The USB road's input handler: every block the USB link raises is cut into
// lines, each line checked and decoded, and every good record handed to the
// record sink. Failures end here, each with one message box.
#pragma once

#include "core/backup_line.h"

#include <string_view>

namespace tessaly {

struct UsbBlockOutcome {
    int records = 0;    // lines handed to the sink
    int deviceText = 0; // "KIVO:" lines dropped silently
    int rejected = 0;   // lines that failed a check
    int errors = 0;     // lines whose placement raised an error
};

// Handles one block. A rejected line shows "Be shure that you use Backup
// Program on Kivo"; an error raised while a record is placed shows "Error
// Processing Kivo Data". Either way the next line of the block is still handled.
UsbBlockOutcome UsbControlUSBInput(const void* Sender, std::string_view data,
                                   const RecordSink& sink);

} // namespace tessaly
