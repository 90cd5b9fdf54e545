/*
 * Checks how Qt key codes and modifiers become virtual-key numbers and shift-state bits. Plain
 * keys map one to one, and keys with no mapping give 0. Keypad keys are told apart only through
 * the keypad modifier on a key event. The shift state packs Shift, Alt and Control into separate
 * bits.
 */
#include "grid/virtual_keys.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Shifted symbols give the number of the key that carries them: Key_Exclam gives '1',
// Key_ParenRight gives '0' and Key_Underscore matches Key_Minus. Backtab counts as Tab and Enter
// as Return, and an unmapped key such as Key_VolumeUp gives 0.
TEST(VirtualKeys, QtKeysMapToTheVirtualKeyCodes) {
    const struct {
        int qtKey;
        int vk;
    } cases[] = {
        {Qt::Key_Backspace, 8},    {Qt::Key_Tab, 9},     {Qt::Key_Backtab, 9},
        {Qt::Key_Return, 13},      {Qt::Key_Enter, 13},  {Qt::Key_Shift, 16},
        {Qt::Key_Control, 17},     {Qt::Key_Alt, 18},    {Qt::Key_Escape, 27},
        {Qt::Key_Space, 32},       {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34},
        {Qt::Key_End, 35},         {Qt::Key_Home, 36},   {Qt::Key_Left, 37},
        {Qt::Key_Up, 38},          {Qt::Key_Right, 39},  {Qt::Key_Down, 40},
        {Qt::Key_Insert, 45},      {Qt::Key_Delete, 46}, {Qt::Key_0, 48},
        {Qt::Key_9, 57},           {Qt::Key_A, 65},      {Qt::Key_Z, 90},
        {Qt::Key_F1, 112},         {Qt::Key_F12, 123},   {Qt::Key_Exclam, '1'},
        {Qt::Key_ParenRight, '0'}, {Qt::Key_Minus, 189}, {Qt::Key_Underscore, 189},
        {Qt::Key_Period, 190},     {Qt::Key_unknown, 0}, {Qt::Key_VolumeUp, 0},
    };
    // The key is streamed in hex so that a failing row names its Qt key.
    for (const auto& c : cases)
        EXPECT_EQ(VirtualKeyFromQt(c.qtKey), c.vk) << "Qt key 0x" << std::hex << c.qtKey;
}

// The same Qt key gives two numbers depending on KeypadModifier, for example Key_7 gives 103 or
// '7' and Key_Period gives 110 or 190. Keypad Enter and Home keep their usual numbers.
TEST(VirtualKeys, KeypadKeysTellThemselvesApartByTheModifier) {
    const struct {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        int vk;
    } cases[] = {
        {Qt::Key_7, Qt::KeypadModifier, 103},      {Qt::Key_7, Qt::NoModifier, '7'},
        {Qt::Key_Plus, Qt::KeypadModifier, 107},   {Qt::Key_Slash, Qt::KeypadModifier, 111},
        {Qt::Key_Enter, Qt::KeypadModifier, 13},   {Qt::Key_Home, Qt::KeypadModifier, 36},
        {Qt::Key_Period, Qt::KeypadModifier, 110}, {Qt::Key_Period, Qt::NoModifier, 190},
    };
    for (const auto& c : cases) {
        // The conversion takes the modifiers from the event itself, so each case builds its own
        // event.
        const QKeyEvent event(QEvent::KeyRelease, c.qtKey, c.modifiers);
        EXPECT_EQ(VirtualKeyFromKeyEvent(event), c.vk) << "Qt key 0x" << std::hex << c.qtKey;
    }
}

TEST(VirtualKeys, ShiftStateBits) {
    EXPECT_EQ(ShiftStateFromQt(Qt::NoModifier), 0);
    EXPECT_EQ(ShiftStateFromQt(Qt::ShiftModifier), 1);
    EXPECT_EQ(ShiftStateFromQt(Qt::AltModifier), 2);
    EXPECT_EQ(ShiftStateFromQt(Qt::ControlModifier), 4);
    // KeypadModifier adds no bit here: Shift 1 plus Control 4 gives 5.
    EXPECT_EQ(ShiftStateFromQt(Qt::ShiftModifier | Qt::ControlModifier | Qt::KeypadModifier), 5);
    EXPECT_EQ(ShiftStateFromQt(Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier), 7);
}

} // namespace
} // namespace tessaly
