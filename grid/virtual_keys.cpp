/*
 * Translates Qt key numbers and modifiers into the Windows virtual-key codes and shift-state bits
 * that the program's key handlers use. VirtualKeyFromKeyEvent checks the keypad flag first,
 * because only the event tells a keypad digit from a main-row one, and otherwise hands the key to
 * VirtualKeyFromQt. ShiftStateFromQt stands apart and only ORs the bit constants from the header.
 * A key with no mapping gives 0.
 */
#include "grid/virtual_keys.h"

#include <QKeyEvent>

namespace tessaly {

// Ranges are tried first, then a switch for single keys; a key matched by neither returns 0.
int VirtualKeyFromQt(int qtKey) {
    // Letters and digits share their codes with upper-case ASCII.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return qtKey;
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return qtKey;
    // The function keys run in one unbroken sequence in both numberings, so an offset is enough:
    // F5 is Key_F1 + 4, giving 112 + 4 = 116.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 112 + (qtKey - Qt::Key_F1);

    switch (qtKey) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Clear:
        return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    // Qt gives one key number for either Shift, Control or Alt key, so only the generic codes come
    // out; AltGr is folded into Alt as well.
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return 18;
    case Qt::Key_Pause:
        return 19;
    case Qt::Key_CapsLock:
        return 20;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Select:
        return 41;
    case Qt::Key_Printer:
        return 42;
    case Qt::Key_Execute:
        return 43;
    case Qt::Key_Print:
        return 44;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Help:
        return 47;
    // Meta and the left Super key share the left code; only Super_R gives the right one.
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        return 91;
    case Qt::Key_Super_R:
        return 92;
    case Qt::Key_Menu:
        return 93;
    case Qt::Key_Sleep:
        return 95;
    case Qt::Key_NumLock:
        return 144;
    case Qt::Key_ScrollLock:
        return 145;

    // Shifted digits of a US keyboard.
    case Qt::Key_ParenRight:
        // Qt reports Shift+0 as ')', and it comes out here as '0' (48); the Shift bit is reported
        // separately, through ShiftStateFromQt.
        return '0';
    case Qt::Key_Exclam:
        return '1';
    case Qt::Key_At:
        return '2';
    case Qt::Key_NumberSign:
        return '3';
    case Qt::Key_Dollar:
        return '4';
    case Qt::Key_Percent:
        return '5';
    case Qt::Key_AsciiCircum:
        return '6';
    case Qt::Key_Ampersand:
        return '7';
    case Qt::Key_Asterisk:
        return '8';
    case Qt::Key_ParenLeft:
        return '9';

    // Punctuation keys (the OEM codes of a US keyboard), plain and shifted.
    case Qt::Key_Semicolon:
    // Qt names the character produced, so each pair of cases folds a symbol and its shifted form
    // onto one key: ';' and ':' both give 186.
    case Qt::Key_Colon:
        return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return 189;
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return 222;
    // Any other key, including letters outside A to Z such as those of other layouts, has no code
    // here.
    default:
        return 0;
    }
}

// A keypad key arrives with the same Qt key as its main-row twin, and KeypadModifier is the only
// difference, so the flag is tested before the plain mapping.
int VirtualKeyFromKeyEvent(const QKeyEvent& event) {
    const int key = event.key();
    if (event.modifiers().testFlag(Qt::KeypadModifier)) {
        // Keypad digits also run in sequence: keypad 7 gives 96 + 7 = 103.
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return 96 + (key - Qt::Key_0);
        switch (key) {
        case Qt::Key_Asterisk:
            return 106;
        case Qt::Key_Plus:
            return 107;
        case Qt::Key_Minus:
            return 109;
        case Qt::Key_Period:
        case Qt::Key_Comma: // the decimal key of a keypad with a regional layout
            return 110;
        case Qt::Key_Slash:
            return 111;
        default:
            break; // Enter and the navigation keys keep their codes
        }
    }
    return VirtualKeyFromQt(key);
}

// Only Shift, Alt and Control count; Meta and the keypad flag are dropped. Shift+Ctrl gives 1 | 4
// = 5.
int ShiftStateFromQt(Qt::KeyboardModifiers modifiers) {
    int shift = 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        shift |= kShiftStateShift;
    if (modifiers.testFlag(Qt::AltModifier))
        shift |= kShiftStateAlt;
    if (modifiers.testFlag(Qt::ControlModifier))
        shift |= kShiftStateCtrl;
    return shift;
}

} // namespace tessaly
