#include "app/language_at_startup.h"

#include "app/form1.h"
#include "app/language_tables.h"
#include "app/language_widgets.h"
#include "app/settings.h"
#include "tools/extra_texts.h"
#include "tools/message_box.h"

#include <array>

namespace tessaly {

namespace {

TFileDialog& DialogOf(TForm1& form, const LanguageRow& row) {
    if (row.object == "OpenDialog1")
        return form.OpenDialog1;
    if (row.object == "SaveDialog1")
        return form.SaveDialog1;
    if (row.object == "OpenLanguageDlg")
        return form.OpenLanguageDlg;
    throw LanguageError("Language file: no file dialog " + std::string(row.object));
}

// The filters of the file dialogs and the name of sheet 1 are no properties
// of the window's Qt objects.
LanguageHooks Form1Hooks(TForm1& form) {
    LanguageHooks hooks;
    hooks.set = [&form](const LanguageRow& row, const std::string& text) {
        if (row.prop == LangProp::Filter)
            DialogOf(form, row).Filter = text;
        else
            form.Backup->set_SheetName(row.arg, text);
    };
    hooks.get = [&form](const LanguageRow& row) {
        if (row.prop == LangProp::Filter)
            return DialogOf(form, row).Filter;
        return form.Backup->get_SheetName(row.arg);
    };
    // The title also names the workbook: the caption is kept apart from it.
    hooks.setCaption = [&form](const std::string& caption) { form.SetCaption(caption); };
    hooks.caption = [&form] { return form.Caption(); };
    return hooks;
}

} // namespace

int LoadLanguageForm1(TForm1& Form, MessageTable& Messages, const std::string& FileName) {
    std::array<std::string, kMessageCount> texts;
    for (int i = 0; i < kMessageCount; ++i)
        texts[static_cast<std::size_t>(i)] = Messages.Slot(i);
    const auto copyBack = [&] {
        for (int i = 0; i < kMessageCount; ++i)
            Messages.Slot(i) = texts[static_cast<std::size_t>(i)];
    };
    try {
        const int result = LoadLanguage(Form, texts, FileName, Form1Language(), Form1Hooks(Form));
        copyBack();
        return result;
    } catch (...) {
        copyBack(); // what was assigned before the error stays
        throw;
    }
}

std::vector<std::string> LanguageTextsForm1(TForm1& Form) {
    std::array<std::string, kMessageCount> texts;
    for (int i = 0; i < kMessageCount; ++i)
        texts[static_cast<std::size_t>(i)] = Form.Messages.Slot(i);
    return LanguageTexts(Form, texts, Form1Language(), Form1Hooks(Form));
}

std::string LoadLanguageAtStartUp(TForm1& Form, const std::string& caption,
                                  const std::function<void()>& loaded) {
    Form.SetCaption(caption);
    const std::string name = ReadStoredText(*Form.RegTools, stored::LoadLanguageFile);
    // The program's newer texts come from the lines after the windows' slices.
    LoadExtraTexts(name);
    const auto settle = [&loaded] {
        if (loaded)
            loaded();
    };
    if (name.empty()) {
        settle();
        return caption;
    }
    if (!LanguageFileExists(name)) {
        settle();
        ShowMessageBox(Form.Messages[msg::CouldNotLoadLanguageFile],
                       Form.Messages[msg::ErrorLoadingLanguageFile], mb::Ok);
        return caption;
    }
    int result = 0;
    bool failed = false;
    try {
        result = LoadLanguageForm1(Form, Form.Messages, name);
    } catch (...) {
        failed = true;
    }
    // A box lets records and the link's news in: what the window shows
    // besides its texts is back in place before one opens.
    settle();
    if (failed)
        ShowPlainMessage(Form.Messages[msg::ErrorLoadingLanguageFile]);
    else if (result < 0)
        ShowPlainMessage(Form.Messages[msg::WrongLanguageFile]);
    return Form.Caption();
}

} // namespace tessaly
