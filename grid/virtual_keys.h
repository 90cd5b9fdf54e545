// Key codes as the program's handlers know them: the Windows virtual-key codes
// (Enter 13, F1 112, 'A' 65, ...) and the shift-state bit set (1 Shift, 2 Alt,
// 4 Ctrl). Qt reports its own key numbers, which differ for everything outside
// the printable ASCII range, so key handlers and shortcut tables translate here.
#pragma once

#include <QtCore/qnamespace.h>

class QKeyEvent;

namespace tessaly {

inline constexpr int kShiftStateShift = 1;
inline constexpr int kShiftStateAlt = 2;
inline constexpr int kShiftStateCtrl = 4;

// The virtual-key code of a Qt key (Qt::Key_*), 0 for keys without one. Shifted
// punctuation and digits map to the key that carries them on a US keyboard, so
// that Shift+1 reports '1' (49) with the Shift bit, as a Windows handler expects.
int VirtualKeyFromQt(int qtKey);

// As VirtualKeyFromQt, but keys of the numeric keypad give the keypad codes
// (NumPad0 96 ... Divide 111), which only the event's modifiers reveal.
int VirtualKeyFromKeyEvent(const QKeyEvent& event);

// The shift-state bits of the modifiers held.
int ShiftStateFromQt(Qt::KeyboardModifiers modifiers);

} // namespace tessaly
