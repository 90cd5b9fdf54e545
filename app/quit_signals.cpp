/*
 * Signals are carried over a self-pipe. The handler writes the signal's number as one byte into a
 * non-blocking pipe. A QSocketNotifier on the pipe's read end wakes the event loop, which drains
 * the bytes and passes each one to the stored callback. The pipe, notifier and handlers are set up
 * only on the first call.
 */
#include "app/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tessaly {

namespace {

// The write end is all the signal handler touches.
int g_signalPipe[2] = {-1, -1};

void NoteSignal(int signo) {
    // write may change errno, so it is put back for the code the signal interrupted.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signo);
    (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

std::function<void(int)>& Callback() {
    static std::function<void(int)> callback;
    return callback;
}

} // namespace

void WatchQuitSignals(std::function<void(int)> onSignal) {
    Callback() = std::move(onSignal);
    std::signal(SIGXFSZ, SIG_IGN);
    // Already set up: only the callback above is replaced.
    if (g_signalPipe[0] >= 0)
        return;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(g_signalPipe[0]),
                                         QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char byte = 0;
        // The read end is non-blocking, so the loop ends once the pipe is empty.
        while (::read(g_signalPipe[0], &byte, 1) == 1)
            if (const auto& callback = Callback())
                callback(byte);
    });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by these signals resume.
    action.sa_flags = SA_RESTART;
    for (int signo : std::array{SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signo, &action, nullptr);
}

} // namespace tessaly
