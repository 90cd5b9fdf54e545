// Anchors of controls and the one-time correction of bottom-anchored controls
// for the window's frame.
//
// The windows were laid out for a frame (title bar, borders, menu bar) of 27
// pixels. When a window is created, AdjustBottomAnchors moves every control
// of a known class that is anchored to the bottom edge by the difference
// between that reference and the frame the window really has, so that the
// buttons at the bottom of a dialog keep their distance from its bottom edge.
#pragma once

#include <QFlags>

#include <array>
#include <functional>
#include <string_view>

class QWidget;

namespace tessaly {

enum class Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
using Anchors = QFlags<Anchor>;

// A control without anchors of its own keeps its distance to the top left corner.
inline constexpr Anchors kDefaultAnchors = Anchors(Anchor::Left) | Anchor::Top;

void SetAnchors(QWidget& control, Anchors anchors);
Anchors GetAnchors(const QWidget& control);

// The frame height the layouts were made for.
inline constexpr int kDesignNonClientHeight = 27;

// The window classes the correction moves, each with the class that stands for
// it here (nullptr where nothing does). A control matches by its exact class:
// a class derived from one of these does not.
struct AnchoredClass {
    std::string_view designClass;
    const char* qtClass;
};
extern const std::array<AnchoredClass, 43> kAnchoredClasses;

// Whether the correction moves controls of this exact class.
bool IsAnchoredClass(const QWidget& control);

// The window's height minus its client height, as the correction sees it.
//
// A Qt window is sized by its client area; the window manager adds the title
// bar and borders outside it, so they never take room from the controls. What
// stands for the frame is therefore how much the client area falls short of
// the window's design: the design's outer height (its client height, set with
// SetDesignClientHeight, plus the 27-pixel reference) minus the client height
// the window really has. A window whose client area is as designed has a frame
// of 27 pixels and nothing moves; one whose client area came out 11 pixels
// short has 38 and its bottom controls move up 11 pixels. A window without a
// design client height counts 27.
int NonClientHeight(const QWidget& window);
void SetDesignClientHeight(QWidget& window, int height);

// Replaces the measure of NonClientHeight (tests); returns the former one. An
// empty function puts the standard measure back.
using NonClientHeightSource = std::function<int(const QWidget& window)>;
NonClientHeightSource SetNonClientHeightSource(NonClientHeightSource source);

// Moves every control of the window (children at any depth, in creation
// order) whose class is one of kAnchoredClasses and whose anchors include the
// bottom edge: its top becomes top + 27 - NonClientHeight(window). Call it
// once when the window is created, never again for the same window.
void AdjustBottomAnchors(QWidget& window);

Q_DECLARE_OPERATORS_FOR_FLAGS(Anchors)

} // namespace tessaly
