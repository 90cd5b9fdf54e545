// The main window's language change at run time: the chosen file is stored at
// once and, if the operator lets the window close, put into force in all four
// windows without ending the program.
#include "app/form1.h"

#include "app/interface_dialog.h"
#include "app/language_at_startup.h"
#include "app/language_folder.h"
#include "app/settings.h"
#include "app/table_setup.h"
#include "app/time_setup.h"
#include "tools/message_box.h"
#include "tools/nvstring.h"

#include <QCoreApplication>

#include <filesystem>

namespace tessaly {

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

void TForm1::Language1Click(QObject* Sender) {
    OpenLanguageDlg.InitialDir =
        LanguageFolder(QCoreApplication::applicationDirPath().toStdString());
    if (!OpenLanguageDlg.Execute(this))
        return;
    const std::string path = OpenLanguageDlg.FileName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        ShowMessageBox(Messages[28], Messages[29], mb::Ok);
        return;
    }
    // From here on the next start uses the new file, whatever the operator answers.
    WriteStoredText(*RegTools, stored::LoadLanguageFile, path);
    bool canClose = true;
    FormCloseQuery(Sender, canClose);
    if (!canClose) {
        ShowMessageBox(Messages[26], Messages[27], mb::Ok);
        return;
    }
    // Closing and starting again with another Sender: the layout correction of
    // the first start is not repeated, everything else is.
    FormClose(Sender);
    FormCreate(Sender);
    if (Interface != nullptr)
        Interface->FormCreate(Sender);
    if (TimeSetup != nullptr)
        TimeSetup->FormCreate(Sender);
    if (TableSetup != nullptr)
        TableSetup->FormCreate(Sender);
    FormShow(Sender);
}

} // namespace tessaly
