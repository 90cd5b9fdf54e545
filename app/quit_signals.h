// Logout, shutdown, `kill` and Ctrl+C ask the program to end: the window then
// closes in order (table saved, settings stored, log closed) instead of the
// process vanishing with everything in memory.
#pragma once

#include <functional>

namespace tessaly {

// From now on SIGTERM, SIGHUP and SIGINT call `onSignal` with the signal's
// number on the thread that runs the event loop, at its next turn (a signal
// handler itself may do almost nothing). SIGXFSZ is ignored, so that a write
// past the file-size limit fails with an error the save path reports, instead
// of killing the process. Calling it again replaces the callback.
void WatchQuitSignals(std::function<void(int)> onSignal);

} // namespace tessaly
