// tessaly-replay: rebuilds a table from a raw capture without the device. The
// bytes go through the same receive pass (serial capture) or block parse (USB
// capture), the same record sink and the same workbook writer as in the program.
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
