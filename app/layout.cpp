/*
 * Anchors and a window's design client height are kept as dynamic Qt properties on the widgets
 * themselves, so no widget subclass is needed. AdjustBottomAnchors asks NonClientHeight for the
 * frame and shifts each listed-class child that is anchored to the bottom by the difference from
 * the 27-pixel reference. NonClientHeight uses the replaceable source when one is set, otherwise
 * the stored design client height. That height must be set before AdjustBottomAnchors runs, or the
 * frame counts as 27 and nothing moves.
 */
#include "app/layout.h"

#include <QVariant>
#include <QWidget>

#include <cstring>

namespace tessaly {

namespace {

constexpr char kAnchorsProperty[] = "anchors";
constexpr char kDesignClientHeightProperty[] = "designClientHeight";

// Function-local static, built on first use; it stays empty until SetNonClientHeightSource gives
// it a function.
NonClientHeightSource& Source() {
    static NonClientHeightSource source;
    return source;
}

} // namespace

const std::array<AnchoredClass, 43> kAnchoredClasses = {{
    {"TLabel", "QLabel"},
    {"TButton", "QPushButton"},
    {"TMemo", "QPlainTextEdit"},
    {"TComboBox", "QComboBox"},
    {"TEdit", "QLineEdit"},
    {"TBitBtn", "QPushButton"},
    {"TSpeedButton", "QToolButton"},
    {"TMaskEdit", "QLineEdit"},
    {"TCheckBox", "QCheckBox"},
    {"TRadioButton", "QRadioButton"},
    {"TListBox", "QListWidget"},
    {"TGroupBox", "QGroupBox"},
    {"TRadioGroup", "QGroupBox"},
    {"TScrollBar", "QScrollBar"},
    {"TPanel", "QFrame"},
    {"TTabControl", "QTabBar"},
    {"TPageControl", "QTabWidget"},
    {"TRichEdit", "QTextEdit"},
    {"TProgressBar", "QProgressBar"},
    {"TTrackBar", "QSlider"},
    {"TUpDown", "tessaly::TUpDown"},
    {"TBevel", "QFrame"},
    {"TScrollBox", "QScrollArea"},
    {"TCheckListBox", "QListWidget"},
    {"TStaticText", "QLabel"},
    {"TValueListEditor", "QTableWidget"},
    {"TLabeledEdit", "QLineEdit"},
    {"TDBGrid", "QTableView"},
    {"TDBNavigator", nullptr}, // no data-aware controls here
    {"TDBText", "QLabel"},
    {"TDBEdit", "QLineEdit"},
    {"TDBMemo", "QPlainTextEdit"},
    {"TDBImage", "QLabel"},
    {"TImage", "QLabel"},
    {"TShape", "QFrame"},
    {"TDrawGrid", "QTableView"},
    {"TStringGrid", "QTableWidget"},
    {"TSplitter", "QSplitter"},
    {"TControlBar", "QToolBar"},
    {"TColorBox", "QComboBox"},
    {"TComboBoxEx", "QComboBox"},
    {"TMediaPlayer", nullptr}, // no media controls here
    {"TPaintBox", "QWidget"},
}};

void SetAnchors(QWidget& control, Anchors anchors) {
    // The flags are stored as a plain int property, which GetAnchors turns back into flags.
    control.setProperty(kAnchorsProperty, static_cast<int>(anchors.toInt()));
}

Anchors GetAnchors(const QWidget& control) {
    const QVariant value = control.property(kAnchorsProperty);
    // A control never given anchors counts as Left|Top, so the correction leaves it in place.
    if (!value.isValid())
        return kDefaultAnchors;
    return Anchors::fromInt(value.toInt());
}

bool IsAnchoredClass(const QWidget& control) {
    // This is the class of the object itself: a subclass reports its own name and does not match
    // any entry.
    const char* name = control.metaObject()->className();
    // Entries whose qtClass is null stand for no class and are skipped.
    for (const AnchoredClass& entry : kAnchoredClasses)
        if (entry.qtClass != nullptr && std::strcmp(entry.qtClass, name) == 0)
            return true;
    return false;
}

void SetDesignClientHeight(QWidget& window, int height) {
    window.setProperty(kDesignClientHeightProperty, height);
}

int NonClientHeight(const QWidget& window) {
    // A set source replaces the whole measure, including the design-height fallback below.
    if (Source())
        return Source()(window);
    const QVariant design = window.property(kDesignClientHeightProperty);
    if (!design.isValid())
        return kDesignNonClientHeight;
    // Example: design client height 400, actual height 389, giving 400 + 27 - 389 = 38.
    return design.toInt() + kDesignNonClientHeight - window.height();
}

NonClientHeightSource SetNonClientHeightSource(NonClientHeightSource source) {
    // The former source is moved out first, so the caller can restore it later.
    NonClientHeightSource former = std::move(Source());
    Source() = std::move(source);
    return former;
}

void AdjustBottomAnchors(QWidget& window) {
    // With a frame of 38 the shift is 27 - 38 = -11, so controls move up 11 pixels; a client area
    // larger than designed gives a positive shift and moves them down.
    const int shift = kDesignNonClientHeight - NonClientHeight(window);
    if (shift == 0)
        return;
    // findChildren searches at any depth, and each move is relative to the control's own parent.
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (!IsAnchoredClass(*control) || !GetAnchors(*control).testFlag(Anchor::Bottom))
            continue;
        control->move(control->x(), control->y() + shift);
    }
}

} // namespace tessaly
