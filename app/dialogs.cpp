/*
 * Creates the three dialogs with the main window as their parent, runs each one's FormCreate right
 * after construction and stores them in the window's members; the USB query reads the interface
 * list's current index each time it is asked, not once.
 */
#include "app/dialogs.h"

#include "app/form1.h"
#include "app/interface_dialog.h"
#include "app/table_setup.h"
#include "app/time_setup.h"

#include <QComboBox>

namespace tessaly {

void CreateDialogs(TForm1& form) {
    auto* interfaceDialog = new TInterface(&form);
    interfaceDialog->FormCreate(interfaceDialog);
    form.Interface = interfaceDialog;
    form.UsbChosenQuery = [interfaceDialog] {
        return interfaceDialog->ComPortCB->currentIndex() == 0;
    };

    auto* timeSetup = new TTimeSetup(&form);
    timeSetup->FormCreate(timeSetup);
    form.TimeSetup = timeSetup;

    auto* tableSetup = new TTableSetup(&form);
    tableSetup->FormCreate(tableSetup);
    form.TableSetup = tableSetup;
}

} // namespace tessaly
