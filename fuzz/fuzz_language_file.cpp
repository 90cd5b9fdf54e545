// Language files: NVString::LoadFromFile on the bytes (through a temporary
// file), which must agree with DecodeTextFile; the line split; and
// ApplyLanguage with the four windows' tables on a stand-in window (offscreen)
// whose controls are made from the tables themselves: a drop-down list for
// every object with list rows, a field for text rows, a label otherwise. The
// real windows are not built here.
#include "app/language_tables.h"
#include "app/language_widgets.h"
#include "fuzz/fuzz_input_file.h"
#include "tools/nvstring.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessaly;

struct StandIn {
    std::unique_ptr<QWidget> form;
    std::vector<std::string> messages;
};

StandIn MakeStandIn(const LanguageSlice& slice) {
    StandIn s;
    s.form = std::make_unique<QWidget>();
    std::map<std::string, int> kind; // 2: list, 1: field, 0: label
    int maxMessage = -1;
    for (const LanguageRow& row : slice.rows) {
        if (row.prop == LangProp::Message)
            maxMessage = std::max(maxMessage, row.arg);
        if (row.object.empty() || row.prop == LangProp::Message)
            continue;
        int k = 0;
        if (row.prop == LangProp::Item || row.prop == LangProp::ClearItems ||
            row.prop == LangProp::Select)
            k = 2;
        else if (row.prop == LangProp::Text)
            k = 1;
        int& slot = kind[std::string(row.object)];
        slot = std::max(slot, k);
    }
    for (const auto& [name, k] : kind) {
        QWidget* w = k == 2   ? static_cast<QWidget*>(new QComboBox(s.form.get()))
                     : k == 1 ? static_cast<QWidget*>(new QLineEdit(s.form.get()))
                              : static_cast<QWidget*>(new QLabel(s.form.get()));
        w->setObjectName(QString::fromStdString(name));
    }
    s.messages.resize(static_cast<std::size_t>(maxMessage + 1));
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = tessaly::fuzz::InputFilePath("lng", ".lng");
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tessaly::fuzz::WriteInputFile(path, data, size);
    const std::string loaded = NVString::LoadFromFile(path);
    std::remove(path.c_str());
    if (loaded != NVString::DecodeTextFile(bytes))
        std::abort(); // the file and the bytes must decode alike
    const std::vector<std::string> lines = NVString::TextLines(loaded);

    LanguageHooks hooks;
    hooks.set = [](const LanguageRow&, const std::string&) {};
    hooks.get = [](const LanguageRow&) { return std::string(); };
    // The stand-ins are made once and kept, as the windows keep their controls
    // from one language file to the next.
    static const std::vector<const LanguageSlice*> slices = {
        &Form1Language(), &InterfaceLanguage(), &TimeSetupLanguage(), &TableSetupLanguage()};
    static std::vector<StandIn> standIns = [] {
        std::vector<StandIn> all;
        for (const LanguageSlice* slice : slices)
            all.push_back(MakeStandIn(*slice));
        return all;
    }();
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const LanguageSlice* slice = slices[i];
        StandIn& s = standIns[i];
        try {
            const int end = ApplyLanguage(*s.form, s.messages, lines, *slice, hooks);
            if (end != -1 && end != slice->end)
                std::abort();
            if (end != -1)
                LanguageTexts(*s.form, s.messages, *slice, hooks);
        } catch (const LanguageError&) {
            // A stand-in control of a kind the row cannot take.
        }
    }
    return 0;
}
