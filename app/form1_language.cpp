// The main window's language change at run time.
#include "form1.h"

namespace tessaly {

void TForm1::Language1Click(QObject* /*Sender*/) {}

} // namespace tessaly
