// Tessaly: reads a Kivo timing device's backup memory and keeps the times in a
// two-sheet workbook.
#include "app/dialogs.h"
#include "app/form1.h"
#include "app/qt_presenters.h"
#include "app/quit_signals.h"
#include "app/settings.h"
#include "app/single_copy.h"
#include "link/usb/libusb_kivo.h"
#include "tools/app_error.h"

#include <QApplication>
#include <QLocale>
#include <QPointer>

#include <cstdio>

namespace {

// Errors that leave an event handler are shown and the program goes on.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            tessaly::ShowApplicationError(std::current_exception());
            return false;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    QApplication::setApplicationName("Kivo Tessaly");
    // A second copy would fight the first for the port, the settings and the
    // table: it brings the running one to the front and ends, having touched
    // none of them.
    tessaly::SingleCopy single(tessaly::SingleCopyFolder());
    switch (single.Begin()) {
    case tessaly::SingleCopy::Start::Alone:
        if (!single.Problem().empty())
            std::fprintf(stderr, "tessaly: %s\n", single.Problem().c_str());
        break;
    case tessaly::SingleCopy::Start::Unguarded:
        std::fprintf(stderr, "tessaly: %s; starting without the check for a running copy\n",
                     single.Problem().c_str());
        break;
    case tessaly::SingleCopy::Start::Shown:
        std::fprintf(stderr, "tessaly: already running; its window was brought to the front\n");
        return 0;
    case tessaly::SingleCopy::Start::NoAnswer:
        std::fprintf(stderr, "tessaly: already running (process %ld), but it does not answer\n",
                     single.RunningProcess());
        return 1;
    }
    tessaly::InstallQtPresenters();
    tessaly::InstallToolkitTranslations(QLocale::system());
    try {
        tessaly::TForm1::SetUsbFactory([] {
            tessaly::TRegTools regs;
            return tessaly::MakeLibusbKivoUSB(
                tessaly::ReadStored(regs, tessaly::stored::UsbVendorId),
                tessaly::ReadStored(regs, tessaly::stored::UsbProductId));
        });
        tessaly::TForm1 form;
        single.OnShowRequested = [window = QPointer<tessaly::TForm1>(&form)] {
            if (window)
                window->BringToFront();
        };
        // A signal may come while start-up still shows a box, before the
        // event loop runs: then the program ends once that box is closed.
        bool running = false;
        form.QuitApplication = [&running] {
            if (running)
                QApplication::quit();
        };
        tessaly::WatchQuitSignals([&form](int signal) { form.QuitOnSignal(signal); });
        form.FormCreate(&form);
        tessaly::CreateDialogs(form);
        form.show();
        if (form.Quitting())
            return 0;
        running = true;
        return QApplication::exec();
    } catch (...) {
        tessaly::ShowApplicationError(std::current_exception());
        return 1;
    }
}
