// tessaly-replay: rebuilds a table from a raw capture without the device. A
// serial capture is fed, in pieces the size of a port read, to the telegram
// assembler that the serial reader runs in its receive pass (not through the
// reader and its port); a USB capture goes line by line through the program's
// block parse. The records reach the same record sink, and the workbook the
// same writer, as in the program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tessaly {

inline constexpr int kReplayOk = 0;
inline constexpr int kReplayFailed = 1;
inline constexpr int kReplayUsage = 2;

// Runs the tool with its command-line arguments (without the program name);
// results go to `out`, rejected lines and errors to `err`. Returns the exit status.
int RunReplay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

std::string ReplayUsage();

} // namespace tessaly
