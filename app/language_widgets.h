// Language files on the program's windows: the controls a row names are found
// by object name among the window's children, and take the row's text as
// their caption, hint, text or list items.
#pragma once

#include "tools/language.h"

#include <span>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace tessaly {

// Targets that are not properties of the window's Qt objects (SheetName and
// Filter rows): the window sets and reads them itself. A window whose title
// holds more than its caption keeps the caption itself, too.
struct LanguageHooks {
    std::function<void(const LanguageRow& row, const std::string& text)> set;
    std::function<std::string(const LanguageRow& row)> get;
    std::function<void(const std::string& caption)> setCaption;
    std::function<std::string()> caption;
};

class WidgetLanguageTarget : public LanguageTarget {
public:
    explicit WidgetLanguageTarget(QWidget& form, LanguageHooks hooks = {})
        : form_(form), hooks_(std::move(hooks)) {}

    void Set(const LanguageRow& row, const std::string& text) override;
    std::string Get(const LanguageRow& row) const override;
    std::string Item(const LanguageRow& row, int n) const override;

private:
    QObject* Target(const LanguageRow& row) const;

    QWidget& form_;
    LanguageHooks hooks_;
};

// The loader's operations on a window.
int LoadLanguage(QWidget& Form, std::span<std::string> Messages, const std::string& FileName,
                 const LanguageSlice& slice, const LanguageHooks& hooks = {});
int ApplyLanguage(QWidget& Form, std::span<std::string> Messages,
                  const std::vector<std::string>& lines, const LanguageSlice& slice,
                  const LanguageHooks& hooks = {});
std::vector<std::string> LanguageTexts(const QWidget& Form, std::span<const std::string> Messages,
                                       const LanguageSlice& slice, const LanguageHooks& hooks = {});

} // namespace tessaly
