#include "app/plain_text.h"

#include <QAction>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>

namespace tessaly {

namespace {

constexpr char kPlainToolTip[] = "PlainToolTip";
const QString kMark = QStringLiteral("[*]");
const QString kDoubledMark = QStringLiteral("[*][*]");

// What the tool tip is given: the text itself, or, where the toolkit would
// read it as markup, the markup that shows exactly its characters.
QString ToolTipOf(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

template <typename Object> void SetTip(Object& object, const QString& text) {
    const QString tip = ToolTipOf(text);
    object.setProperty(kPlainToolTip, tip == text ? QVariant() : QVariant(text));
    object.setToolTip(tip);
}

template <typename Object> QString Tip(const Object& object) {
    const QVariant plain = object.property(kPlainToolTip);
    return plain.isValid() ? plain.toString() : object.toolTip();
}

// The text with every "[*]" doubled, which the toolkit shows as "[*]".
QString WithoutMark(QString text) {
    return text.replace(kMark, kDoubledMark);
}

} // namespace

void SetPlainToolTip(QWidget& widget, const QString& text) {
    SetTip(widget, text);
}

void SetPlainToolTip(QAction& action, const QString& text) {
    SetTip(action, text);
}

QString PlainToolTip(const QWidget& widget) {
    return Tip(widget);
}

QString PlainToolTip(const QAction& action) {
    return Tip(action);
}

void SetPlainWindowTitle(QWidget& widget, const QString& text) {
    widget.setWindowTitle(WithoutMark(text));
}

QString PlainWindowTitle(const QWidget& widget) {
    QString title = widget.windowTitle();
    title.replace(kDoubledMark, kMark);
    return title;
}

void SetDocumentWindowTitle(QWidget& widget, const QString& caption, const QString& document) {
    // A doubled mark is shown as one "[*]"; the toolkit takes the last of an
    // odd run as its place, so the own mark may follow a caption's own "[*]".
    QString title = WithoutMark(caption);
    if (!document.isEmpty())
        title += QStringLiteral(" - ") + WithoutMark(document);
    widget.setWindowTitle(title + kMark);
}

} // namespace tessaly
