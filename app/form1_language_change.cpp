// The main window's texts: loading them at start-up, and the language change
// at run time, which stores the chosen file at once and puts its texts into
// all four windows without closing anything.
#include "app/form1.h"

#include "app/interface_dialog.h"
#include "app/language_at_startup.h"
#include "app/language_folder.h"
#include "app/settings.h"
#include "app/table_setup.h"
#include "app/time_setup.h"
#include "tools/message_box.h"
#include "tools/nvstring.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>

#include <array>
#include <filesystem>
#include <optional>

namespace tessaly {

namespace {

// The messages panel 7 begins its texts with: the USB open that failed, the
// USB link reading, the serial port open, its open that failed, the USB
// device removed.
constexpr std::array<msg, 5> kInterfaceMessages = {msg::ErrorOpeningKivoUsbPort, msg::KivoOnUsb,
                                                   msg::KivoOnCom, msg::CouldNotOpenSerialPort,
                                                   msg::KivoUsbRemoved};

// Panel 7's text said again in the new words: its idle text becomes the new
// idle text; a text that begins with one of the interface messages begins
// with the same message in the new language; any other text (what the
// program says of a lost serial port) stays as it is.
std::string Reworded(const std::string& text, const std::string& idleBefore,
                     const std::string& idleNow, const MessageTable& before,
                     const MessageTable& now) {
    if (text == idleBefore)
        return idleNow;
    std::optional<msg> best;
    std::size_t length = 0;
    for (const msg i : kInterfaceMessages) {
        const std::string& old = before[i];
        if (old.size() > length && text.compare(0, old.size(), old) == 0) {
            best = i;
            length = old.size();
        }
    }
    return best ? now[*best] + text.substr(length) : text;
}

} // namespace

void TForm1::LoadTexts(const std::function<void()>& loaded) {
    LoadLanguageAtStartUp(*this, textCaption_, [this, &loaded] {
        // The version goes after the caption in force, exactly once however
        // often the texts are loaded, and before a box shows the title.
        textCaption_ = Caption();
        SetCaption(NVString::TitleWithVersion(textCaption_));
        idleInterfaceText_ = PanelText(7);
        if (loaded)
            loaded();
    });
    ApplyExtraTexts();
}

void TForm1::ApplyLanguage() {
    // The file's lines for the status bar are design texts: the times and the
    // interface shown stay, the interface in the new words.
    const std::array<int, 3> timePanels = {1, 3, 5};
    std::array<std::string, 3> times;
    for (std::size_t i = 0; i < times.size(); ++i)
        times[i] = PanelText(timePanels[i]);
    const std::string interfaceText = PanelText(7);
    const std::string idleBefore = idleInterfaceText_;
    const MessageTable before = Messages;
    SetPanelText(7, idleInterfaceText_);
    LoadTexts([&] {
        for (std::size_t i = 0; i < times.size(); ++i)
            SetPanelText(timePanels[i], times[i]);
        const std::string reworded =
            Reworded(interfaceText, idleBefore, idleInterfaceText_, before, Messages);
        SetPanelText(7, reworded);
        if (LinkLost())
            Panel(7)->setToolTip(QString::fromStdString(reworded));
        // The sheets are named by the message texts; only their names change.
        for (const auto& [sheet, name] :
             {std::pair{kChannelTableSheet, Messages[msg::DayTimeSheet]},
              std::pair{kDetectionListSheet, Messages[msg::LastDetectionSheet]}})
            if (Backup->get_SheetName(sheet) != name)
                Backup->set_SheetName(sheet, name);
    });
    if (Interface != nullptr) {
        // Item 0 of the interface list is the main window's word for USB.
        if (Interface->ComPortCB->count() > 0)
            Interface->ComPortCB->setItemText(0, QString::fromStdString(Messages[msg::KivoUsb]));
        Interface->LoadTexts();
    }
    if (TimeSetup != nullptr)
        TimeSetup->LoadTexts();
    if (TableSetup != nullptr)
        TableSetup->LoadTexts();
    Log.WriteLine("Language changed: " + ReadStoredText(*RegTools, stored::LoadLanguageFile));
}

void TForm1::Language1Click(QObject* /*Sender*/) {
    OpenLanguageDlg.InitialDir =
        LanguageFolder(QCoreApplication::applicationDirPath().toStdString());
    if (!OpenLanguageDlg.Execute(this))
        return;
    const std::string path = OpenLanguageDlg.FileName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        ShowMessageBox(Messages[msg::CouldNotLoadChosenLanguageFile],
                       Messages[msg::ErrorLoadingChosenLanguageFile], mb::Ok);
        return;
    }
    // The next start uses the new file, whatever becomes of loading it now.
    WriteStoredText(*RegTools, stored::LoadLanguageFile, path);
    ApplyLanguage();
}

} // namespace tessaly
