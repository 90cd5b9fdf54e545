// System sounds. The windows install a player at start-up; tests count the
// beeps; command-line tools stay silent.
#pragma once

#include <functional>

namespace tessaly {

// Kinds of beep, with the values of the Windows message-beep types.
namespace beep {
inline constexpr int Default = 0;
inline constexpr int Hand = 0x10;
inline constexpr int Exclamation = 0x30;
inline constexpr int Asterisk = 0x40;
} // namespace beep

using BeepPlayer = std::function<void(int type)>;

void MessageBeep(int type);

// Replaces the player; returns the former one.
BeepPlayer SetBeepPlayer(BeepPlayer player);

} // namespace tessaly
