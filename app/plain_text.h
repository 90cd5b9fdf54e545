// Texts from language files, workbooks, the device and the settings are the
// operator's characters: never markup, never a placeholder of the toolkit.
// Labels and message boxes take Qt::PlainText; tool tips and window titles
// have no such switch, so they go through these functions.
#pragma once

#include <QString>

class QAction;
class QWidget;

namespace tessaly {

// A tool tip that shows `text` as it stands. The toolkit takes a tip that
// looks like markup for rich text (and would load the images it names), so
// such a tip is handed over as the rich text of those very characters.
void SetPlainToolTip(QWidget& widget, const QString& text);
void SetPlainToolTip(QAction& action, const QString& text);
// The text given to SetPlainToolTip (or the tip set directly).
QString PlainToolTip(const QWidget& widget);
QString PlainToolTip(const QAction& action);

// A window title that shows `text` as it stands: "[*]" in a title is the
// toolkit's place for the unsaved-changes mark, so it is doubled, which the
// toolkit shows as "[*]".
void SetPlainWindowTitle(QWidget& widget, const QString& text);
// The text given to SetPlainWindowTitle.
QString PlainWindowTitle(const QWidget& widget);

// A document window's title in the desktop's usual form: the caption, then
// " - " and the document's name when it has one, then the toolkit's place for
// the unsaved-changes mark, which QWidget::setWindowModified fills. Caption and
// name show as they stand, a "[*]" of their own included.
void SetDocumentWindowTitle(QWidget& widget, const QString& caption, const QString& document);

} // namespace tessaly
