// The program's three dialogs beside the main window.
#pragma once

namespace tessaly {

class TForm1;

// Creates the interface, time setup and column setup dialogs, in this order,
// as windows of the main window (which releases them), runs each one's
// start-up and ties them to the main window: its dialog members, and USB as
// the current choice whenever item 0 of the interface list is selected. Run
// it once, after the main window's FormCreate and before it is shown.
void CreateDialogs(TForm1& form);

} // namespace tessaly
