// The line layout of a language file, one table per window, and the dialogs'
// loaders over them.
#pragma once

#include "tools/language.h"

#include <span>
#include <string>

class QWidget;

namespace tessaly {

// The four windows' slices.
const LanguageSlice& Form1Language();
const LanguageSlice& InterfaceLanguage();
const LanguageSlice& TimeSetupLanguage();
const LanguageSlice& TableSetupLanguage();

// The dialogs' loaders. The interface and time setup dialogs have no message
// table (pass an empty one); the column setup dialog passes its two entries.
int LoadLanguageInterface(QWidget& Form, std::span<std::string> Messages,
                          const std::string& FileName);
int LoadLanguageTimeSetup(QWidget& Form, std::span<std::string> Messages,
                          const std::string& FileName);
int LoadLanguageTableSetup(QWidget& Form, std::span<std::string> Messages,
                           const std::string& FileName);

} // namespace tessaly
