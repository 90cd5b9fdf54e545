/*
 * Maps the "name|pattern|..." filter strings of TFileDialog onto the toolkit's file dialog and
 * back. Execute asks first whether asking is stopped, then uses the replaceable runner if one is
 * set, and only otherwise shows a real QFileDialog, copying the chosen file and its 1-based filter
 * index back into the struct. The helper functions read the filter string by counting
 * bar-separated fields: names at odd positions, patterns at even ones.
 */
#include "app/file_dialog.h"

#include "tools/message_box.h"

#include <QFileDialog>

#include <filesystem>

namespace tessaly {

namespace {
// A function-local static: built on first use and shared by every dialog; empty until
// SetFileDialogRunner gives it a routine.
FileDialogRunner& Runner() {
    static FileDialogRunner runner;
    return runner;
}

} // namespace

void SetUpQtFileDialog(QFileDialog& dialog, const TFileDialog& d) {
    dialog.setAcceptMode(d.kind == TFileDialog::Kind::Save ? QFileDialog::AcceptSave
                                                           : QFileDialog::AcceptOpen);
    dialog.setFileMode(d.kind == TFileDialog::Kind::Save ? QFileDialog::AnyFile
                                                         : QFileDialog::ExistingFile);
    const QStringList filters = QString::fromStdString(QtNameFilters(d.Filter)).split(";;");
    dialog.setNameFilters(filters);
    // FilterIndex counts from 1; a value out of range leaves the toolkit's own first filter
    // selected.
    if (d.FilterIndex >= 1 && d.FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[d.FilterIndex - 1]);
    std::string suffix = FilterExtension(d.Filter, d.FilterIndex);
    if (suffix.empty())
        suffix = d.DefaultExt;
    if (!suffix.empty())
        dialog.setDefaultSuffix(QString::fromStdString(suffix));
    // A name typed without an extension takes that of the filter chosen.
    if (d.kind == TFileDialog::Kind::Save) {
        QObject::connect(
            &dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog, filter = d.Filter, filters, fallback = d.DefaultExt](const QString& chosen) {
                const std::string ext =
                    FilterExtension(filter, static_cast<int>(filters.indexOf(chosen)) + 1);
                dialog.setDefaultSuffix(QString::fromStdString(ext.empty() ? fallback : ext));
            });
    }
    if (!d.InitialDir.empty())
        dialog.setDirectory(QString::fromStdString(d.InitialDir));
    if (!d.FileName.empty()) {
        // A proposed name with a folder opens in that folder, whatever the
        // initial one: the file saved last lies there, not in the documents.
        const std::filesystem::path proposed(d.FileName);
        if (proposed.has_parent_path())
            dialog.setDirectory(QString::fromStdString(proposed.parent_path().string()));
        dialog.selectFile(QString::fromStdString(proposed.filename().string()));
    }
}

namespace {

bool RunQtDialog(TFileDialog& d, QWidget* parent) {
    QFileDialog dialog(parent);
    SetUpQtFileDialog(dialog, d);
    // A cancel or an empty selection leaves FileName and FilterIndex as they were.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    d.FileName = dialog.selectedFiles().front().toStdString();
    // Back to counting from 1; a filter not in the list becomes 0.
    d.FilterIndex = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1;
    return true;
}
} // namespace

bool TFileDialog::Execute(QWidget* parent) {
    // When asking is stopped no dialog shows and the answer is the same as a cancel.
    if (AskingStopped())
        return false;
    // A runner replaces the toolkit dialog entirely; `parent` is not used then.
    if (const auto& runner = Runner())
        return runner(*this);
    return RunQtDialog(*this, parent);
}

FileDialogRunner SetFileDialogRunner(FileDialogRunner runner) {
    // The moved-from runner is overwritten at once by the new one.
    FileDialogRunner former = std::move(Runner());
    Runner() = std::move(runner);
    return former;
}

std::string FilterExtension(const std::string& filter, int index) {
    // The pattern of filter `index` is field 2 * index of "name|pattern|...".
    std::size_t pos = 0;
    // Example: index 2 of "Excel Files|*.xls|All Files|*.*" passes three bars and lands on "*.*";
    // index 1 passes one and lands on "*.xls".
    for (int field = 1; field < 2 * index; ++field) {
        pos = filter.find('|', pos);
        // Fewer fields than the index asks for: no extension.
        if (pos == std::string::npos)
            return {};
        ++pos;
    }
    // With no further bar the count runs past the end and substr stops at the string's end, so the
    // last field is read whole.
    std::string pattern = filter.substr(pos, filter.find('|', pos) - pos);
    if (const auto semicolon = pattern.find(';'); semicolon != std::string::npos)
        pattern.resize(semicolon); // the first of several patterns
    // Only a plain "*.ext" counts: "*.*" or "*.x?s" give nothing.
    if (pattern.rfind("*.", 0) != 0 || pattern.find_first_of("*?", 2) != std::string::npos)
        return {};
    return pattern.substr(2);
}

std::string WithFilterExtension(const std::string& name, const std::string& filter, int index) {
    const std::filesystem::path path(name);
    // A name with any extension is kept as typed: "race.txt" stays "race.txt".
    if (path.has_extension())
        return name;
    const std::string ext = FilterExtension(filter, index);
    // "race" with index 1 of "Excel Files|*.xls" becomes "race.xls".
    return ext.empty() ? name : name + "." + ext;
}

std::string QtNameFilters(const std::string& filter) {
    std::string result;
    std::size_t pos = 0;
    // Example: "Excel Files|*.xls;*.xlsx|All Files|*.*" becomes "Excel Files (*.xls *.xlsx);;All
    // Files (*.*)".
    while (pos <= filter.size()) {
        const auto bar = filter.find('|', pos);
        if (bar == std::string::npos)
            break;
        const auto end = filter.find('|', bar + 1);
        const std::string name = filter.substr(pos, bar - pos);
        std::string patterns =
            filter.substr(bar + 1, end == std::string::npos ? std::string::npos : end - bar - 1);
        for (auto& c : patterns)
            if (c == ';')
                c = ' ';
        if (!result.empty())
            result += ";;";
        result.append(name).append(" (").append(patterns).append(")");
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return result;
}

} // namespace tessaly
