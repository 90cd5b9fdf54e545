// The window writes its saves in the background: a test that looks at the
// file, the name or the modified flag after the menu's Save runs the event
// loop until the save is written and told, as an operator would wait.
#pragma once

#include "app/form1.h"
#include "tests/support/qt_wait.h"

namespace tessaly::test {

// True once no save of the window is being written or waits for its turn.
inline bool SavesDone(TForm1& form, int milliseconds = 20000) {
    return WaitFor([&] { return !form.Saving(); }, milliseconds);
}

} // namespace tessaly::test
