// The toolkit's faces of the program's shared routines: message boxes, the
// error display, system beeps and the regional separators.
#pragma once

namespace tessaly {

// Installs them for the running QApplication.
void InstallQtPresenters();

} // namespace tessaly
