// Runs the real event loop until a condition holds or the time is up.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace tessaly::test {

template <class Condition> bool WaitFor(Condition&& condition, int milliseconds = 5000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Lets the loop run for a while, for checks that something does not happen.
inline void Pump(int milliseconds) {
    WaitFor([] { return false; }, milliseconds);
}

} // namespace tessaly::test
