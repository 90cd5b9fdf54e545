// The main window's Options menu: the interface, time and column dialogs.
#include "form1.h"

namespace tessaly {

void TForm1::FillInterfaceList() {}

void TForm1::Interface1Click(QObject* /*Sender*/) {}

void TForm1::TimeSetup1Click(QObject* /*Sender*/) {}

void TForm1::ColumnSetup1Click(QObject* /*Sender*/) {}

} // namespace tessaly
