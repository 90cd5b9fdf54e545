/*
 * Applies a language file's rows to a Qt window and reads the same texts back.
 * WidgetLanguageTarget finds each row's object: the window itself, or a named descendant. Set and
 * Get then dispatch on the row's property to helpers that pick the Qt call by the object's class.
 * Hooks take over sheet names, file-dialog filters and, when given, the window caption. The free
 * LoadLanguage, ApplyLanguage and LanguageTexts wrap a window and its hooks in a target and pass
 * it to the overloads that take a target. A row whose object cannot take its property raises
 * LanguageError.
 */
#include "app/language_widgets.h"

#include "app/plain_text.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVariant>
#include <QWidget>

namespace tessaly {

namespace {

// Qt fonts carry no character set; the program's fonts are Unicode fonts,
// which the Windows font tables call the default character set.
constexpr int kDefaultCharSet = 1;

// Status-bar simple text has no Qt equivalent: it is kept as a dynamic property, which Get reads
// back, and which reads as empty when unset.
constexpr char kSimpleTextProperty[] = "SimpleText";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// Being [[noreturn]], it can end value-returning functions such as Caption and Text without a
// return.
[[noreturn]] void Unsupported(const LanguageRow& row) {
    throw LanguageError("Language file: " + DescribeLanguageRow(row) + " takes no such text");
}

// Item, ClearItems and Select rows need a combo box; any other control is a LanguageError.
QComboBox* List(QObject* object, const LanguageRow& row) {
    auto* list = qobject_cast<QComboBox*>(object);
    if (list == nullptr)
        Unsupported(row);
    return list;
}

// A file's text is never markup: a line that would load an image or a link
// shows as the characters it holds.
void SetPlainText(QLabel* label, const QString& text) {
    // The format is set before the text, so a line holding tags shows them as characters.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

void SetCaption(QObject* object, bool isWindow, const LanguageRow& row, const QString& text) {
    // The window is tested first, so the form always gets a window title whatever its class. The
    // static_cast holds because only Target's &form_ sets isWindow.
    if (isWindow)
        SetPlainWindowTitle(*static_cast<QWidget*>(object), text);
    else if (auto* menu = qobject_cast<QMenu*>(object))
        menu->setTitle(text);
    else if (auto* action = qobject_cast<QAction*>(object))
        action->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(object))
        box->setTitle(text);
    else if (auto* label = qobject_cast<QLabel*>(object))
        SetPlainText(label, text);
    else if (auto* button = qobject_cast<QAbstractButton*>(object))
        button->setText(text);
    else
        Unsupported(row);
}

QString Caption(const QObject* object, bool isWindow, const LanguageRow& row) {
    if (isWindow)
        return PlainWindowTitle(*static_cast<const QWidget*>(object));
    if (const auto* menu = qobject_cast<const QMenu*>(object))
        return menu->title();
    if (const auto* action = qobject_cast<const QAction*>(object))
        return action->text();
    if (const auto* box = qobject_cast<const QGroupBox*>(object))
        return box->title();
    if (const auto* label = qobject_cast<const QLabel*>(object))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(object))
        return button->text();
    // The last resort; Unsupported throws, so no value is needed.
    Unsupported(row);
}

// A menu item without a tool tip of its own reports its caption as one, so
// the hint of menus and menu items is kept beside the tool tip.
constexpr char kHintProperty[] = "Hint";

void SetActionHint(QAction* action, const QString& text) {
    // The text goes both into the tool tip and into the Hint property; ActionHint reads back only
    // the property.
    SetPlainToolTip(*action, text);
    action->setProperty(kHintProperty, text);
}

QString ActionHint(const QAction* action) {
    // An unset property gives an empty string, never the caption that the tool tip would report.
    return action->property(kHintProperty).toString();
}

void SetHint(QObject* object, const LanguageRow& row, const QString& text) {
    // A menu's hint belongs to the item that opens it.
    if (auto* menu = qobject_cast<QMenu*>(object))
        SetActionHint(menu->menuAction(), text);
    else if (auto* action = qobject_cast<QAction*>(object))
        SetActionHint(action, text);
    else if (auto* widget = qobject_cast<QWidget*>(object))
        SetPlainToolTip(*widget, text);
    else
        Unsupported(row);
}

QString Hint(const QObject* object, const LanguageRow& row) {
    if (const auto* menu = qobject_cast<const QMenu*>(object))
        return ActionHint(menu->menuAction());
    if (const auto* action = qobject_cast<const QAction*>(object))
        return ActionHint(action);
    if (const auto* widget = qobject_cast<const QWidget*>(object))
        return PlainToolTip(*widget);
    Unsupported(row);
}

void SetText(QObject* object, const LanguageRow& row, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        edit->setText(text);
    } else if (auto* list = qobject_cast<QComboBox*>(object)) {
        // An editable list takes any text; a fixed list selects the exact match, or no item when
        // findText returns -1.
        if (list->isEditable())
            list->setEditText(text);
        else
            list->setCurrentIndex(list->findText(text, Qt::MatchExactly));
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
        SetPlainText(label, text);
    } else {
        Unsupported(row);
    }
}

QString Text(const QObject* object, const LanguageRow& row) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(object))
        return edit->text();
    if (const auto* list = qobject_cast<const QComboBox*>(object))
        return list->currentText();
    if (const auto* label = qobject_cast<const QLabel*>(object))
        return label->text();
    Unsupported(row);
}

} // namespace

// The row's object: the window itself, or the first object of that name
// among its children at any depth.
QObject* WidgetLanguageTarget::Target(const LanguageRow& row) const {
    // An empty object name means the window itself.
    if (row.object.empty())
        return &form_;
    const QString name =
        QString::fromUtf8(row.object.data(), static_cast<qsizetype>(row.object.size()));
    // findChild searches at any depth and returns the first object of that name.
    QObject* object = form_.findChild<QObject*>(name);
    if (object == nullptr)
        throw LanguageError("Language file: no control " + DescribeLanguageRow(row));
    return object;
}

void WidgetLanguageTarget::Set(const LanguageRow& row, const std::string& text) {
    // Handled before Target, so objects such as OpenDialog1 or Backup need not be children of the
    // window; without a hook the row is unsupported.
    if (row.prop == LangProp::SheetName || row.prop == LangProp::Filter) {
        if (!hooks_.set)
            Unsupported(row);
        hooks_.set(row, text);
        return;
    }
    QObject* object = Target(row);
    const bool isWindow = object == &form_;
    // The caption hook takes the window caption only; menus, labels and buttons still take theirs
    // through SetCaption.
    if (isWindow && row.prop == LangProp::Caption && hooks_.setCaption) {
        hooks_.setCaption(text);
        return;
    }
    switch (row.prop) {
    case LangProp::Hint:
        SetHint(object, row, Q(text));
        break;
    case LangProp::Caption:
        SetCaption(object, isWindow, row, Q(text));
        break;
    case LangProp::Text:
        SetText(object, row, Q(text));
        break;
    case LangProp::Item:
        List(object, row)->addItem(Q(text));
        break;
    case LangProp::SimpleText:
        object->setProperty(kSimpleTextProperty, Q(text));
        break;
    case LangProp::ClearItems:
        List(object, row)->clear();
        break;
    case LangProp::Select:
        List(object, row)->setCurrentIndex(row.arg);
        break;
    case LangProp::CopyCharSet:
        // indexOfProperty finds only declared properties, so a control without one is left alone
        // and this row never fails.
        if (object->metaObject()->indexOfProperty("DefaultFontCharSet") >= 0)
            object->setProperty("DefaultFontCharSet", kDefaultCharSet);
        break;
    default:
        Unsupported(row);
    }
}

std::string WidgetLanguageTarget::Get(const LanguageRow& row) const {
    // Item, ClearItems, Select and CopyCharSet have no value to read and end in Unsupported; items
    // are read through Item.
    if (row.prop == LangProp::SheetName || row.prop == LangProp::Filter) {
        if (!hooks_.get)
            Unsupported(row);
        return hooks_.get(row);
    }
    const QObject* object = Target(row);
    const bool isWindow = object == &form_;
    if (isWindow && row.prop == LangProp::Caption && hooks_.caption)
        return hooks_.caption();
    switch (row.prop) {
    case LangProp::Hint:
        return S(Hint(object, row));
    case LangProp::Caption:
        return S(Caption(object, isWindow, row));
    case LangProp::Text:
        return S(Text(object, row));
    case LangProp::SimpleText:
        return S(object->property(kSimpleTextProperty).toString());
    default:
        Unsupported(row);
    }
}

std::string WidgetLanguageTarget::Item(const LanguageRow& row, int n) const {
    const QComboBox* list = List(Target(row), row);
    // An index past the last item gives an empty string instead of an error.
    return n < list->count() ? S(list->itemText(n)) : std::string();
}

int LoadLanguage(QWidget& Form, std::span<std::string> Messages, const std::string& FileName,
                 const LanguageSlice& slice, const LanguageHooks& hooks) {
    WidgetLanguageTarget target(Form, hooks);
    // The target borrows Form and hooks only for this call.
    return LoadLanguage(target, Messages, FileName, slice);
}

int ApplyLanguage(QWidget& Form, std::span<std::string> Messages,
                  const std::vector<std::string>& lines, const LanguageSlice& slice,
                  const LanguageHooks& hooks) {
    WidgetLanguageTarget target(Form, hooks);
    return ApplyLanguage(target, Messages, lines, slice);
}

std::vector<std::string> LanguageTexts(const QWidget& Form, std::span<const std::string> Messages,
                                       const LanguageSlice& slice, const LanguageHooks& hooks) {
    // Reading back only: the target's setters are never called here.
    const WidgetLanguageTarget target(const_cast<QWidget&>(Form), hooks);
    // The texts come back in the slice's own row order, so they line up with the file layout that
    // LoadLanguage reads.
    return LanguageTexts(target, Messages, slice);
}

} // namespace tessaly
