// The toolkit's faces of the program's shared routines: message boxes, the
// error display, system beeps and the regional separators.
#pragma once

#include <string>

class QLocale;

namespace tessaly {

// The message box of the toolkit, modal, with the buttons, icon and default
// button the flags ask for (see message_box.h).
int ShowQtMessageBox(const std::string& text, const std::string& caption, int flags);

// Installs them for the running QApplication.
void InstallQtPresenters();

// Loads the toolkit's own translations (its buttons, file dialogs) for
// `locale`, as desktop programs do; returns whether a translation was found.
// English needs none.
bool InstallToolkitTranslations(const QLocale& locale);

} // namespace tessaly
