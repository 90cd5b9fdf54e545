/*
 * Keeps one process-wide beep player; MessageBeep plays through it and stays silent while none is
 * installed.
 */
#include "tools/sound.h"

namespace tessaly {

namespace {
BeepPlayer& Player() {
    static BeepPlayer player;
    return player;
}
} // namespace

void MessageBeep(int type) {
    if (const auto& player = Player())
        player(type);
}

BeepPlayer SetBeepPlayer(BeepPlayer player) {
    // The former player is moved out before the new one is stored, so the caller gets it back.
    BeepPlayer former = std::move(Player());
    Player() = std::move(player);
    return former;
}

} // namespace tessaly
