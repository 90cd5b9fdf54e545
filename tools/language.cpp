/*
 * Moves texts between a language file's lines and a window. ApplyLanguage walks a slice's rows in
 * order and hands each line either to the window's message table or to the LanguageTarget.
 * LanguageTexts reads the same rows back, and LoadDialogLanguage wraps a dialog's loader with
 * plain error messages. Rows that read no line do not advance the line counter, so a slice's
 * reading rows must carry consecutive lines from its first.
 */
#include "tools/language.h"

#include "tools/message_box.h"
#include "tools/nvstring.h"

#include <filesystem>

namespace tessaly {

namespace {

// A message row indexes the window's message table by arg, and an arg outside the span throws
// LanguageError.
std::string& Message(std::span<std::string> messages, const LanguageRow& row) {
    if (row.arg < 0 || static_cast<std::size_t>(row.arg) >= messages.size())
        throw LanguageError("Language file: the window has no message " + std::to_string(row.arg));
    return messages[static_cast<std::size_t>(row.arg)];
}

void Apply(LanguageTarget& form, std::span<std::string> messages, const LanguageRow& row,
           const std::string& text) {
    // Every row other than a message row reaches Set, including no-line rows, which get an empty
    // text.
    if (row.prop == LangProp::Message)
        Message(messages, row) = text;
    else
        form.Set(row, text);
}

} // namespace

std::string DescribeLanguageRow(const LanguageRow& row) {
    std::string text = row.object.empty() ? std::string("the window") : std::string(row.object);
    if (row.line != kNoLine)
        text += " (line " + std::to_string(row.line + 1) + ")";
    return text;
}

int ApplyLanguage(LanguageTarget& Form, std::span<std::string> Messages,
                  const std::vector<std::string>& lines, const LanguageSlice& slice) {
    // The size check runs before any row is applied, so a short file changes nothing. A 150-line
    // file fails the column setup slice (end 196) but not the earlier ones.
    if (static_cast<int>(lines.size()) < slice.end)
        return -1;
    int counter = slice.first;
    for (const LanguageRow& row : slice.rows) {
        if (row.line == kNoLine) {
            Apply(Form, Messages, row, {});
            continue;
        }
        // A reading row off the counter means the table skips or repeats a line. That is reported
        // as logic_error, not LanguageError.
        if (row.line != counter)
            throw std::logic_error("Language table out of order at line " +
                                   std::to_string(row.line));
        Apply(Form, Messages, row, lines[static_cast<std::size_t>(counter)]);
        ++counter;
    }
    return counter;
}

int LoadLanguage(LanguageTarget& Form, std::span<std::string> Messages, const std::string& FileName,
                 const LanguageSlice& slice) {
    const std::vector<std::string> lines = NVString::TextLines(NVString::LoadFromFile(FileName));
    return ApplyLanguage(Form, Messages, lines, slice);
}

std::vector<std::string> LanguageTexts(const LanguageTarget& Form,
                                       std::span<const std::string> Messages,
                                       const LanguageSlice& slice) {
    std::vector<std::string> texts;
    for (const LanguageRow& row : slice.rows) {
        if (row.line == kNoLine)
            continue;
        if (row.prop == LangProp::Message) {
            if (row.arg < 0 || static_cast<std::size_t>(row.arg) >= Messages.size())
                throw LanguageError("Language file: the window has no message " +
                                    std::to_string(row.arg));
            texts.push_back(Messages[static_cast<std::size_t>(row.arg)]);
        } else if (row.prop == LangProp::Item) {
            // The n-th item row of a list reads the list's n-th item.
            int n = 0;
            // Counts the earlier item rows of the same list, comparing addresses so that equal
            // rows stay apart. The third item row of a list asks for item 2.
            for (const LanguageRow& other : slice.rows) {
                if (&other == &row)
                    break;
                if (other.prop == LangProp::Item && other.object == row.object)
                    ++n;
            }
            texts.push_back(Form.Item(row, n));
        } else {
            texts.push_back(Form.Get(row));
        }
    }
    return texts;
}

void ShowPlainMessage(const std::string& text) {
    ShowMessageBox(text, kApplicationTitle, mb::Ok);
}

bool LanguageFileExists(const std::string& FileName) {
    std::error_code ec;
    return !FileName.empty() && std::filesystem::is_regular_file(FileName, ec);
}

void LoadDialogLanguage(const std::string& FileName,
                        const std::function<int(const std::string& FileName)>& loader) {
    if (!LanguageFileExists(FileName))
        return;
    // The catch takes read errors and LanguageError alike, and both show the same message.
    try {
        if (loader(FileName) < 0)
            ShowPlainMessage(kWrongLanguageFileText);
    } catch (...) {
        ShowPlainMessage(kErrorLoadingLanguageText);
    }
}

} // namespace tessaly
