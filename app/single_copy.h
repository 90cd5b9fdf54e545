// One running copy of the program per user. The first copy holds a lock for
// as long as it runs and listens on a local socket beside it; a later start
// finds the lock taken, asks the running copy through the socket to come to
// the front, and ends before it touches the serial port, the settings, the
// log or the journal.
//
// Both live in a folder of the user's own (SingleCopyFolder):
//   $XDG_RUNTIME_DIR/tessaly/instance.lock and instance.socket, or, without
//   an absolute XDG_RUNTIME_DIR, <temporary folder>/tessaly-<uid>/.
// The lock is an flock, which the system lets go when the process ends in any
// way, so a copy that was killed never stops a new start; the socket it left
// behind is replaced.
#pragma once

#include <QObject>

#include <functional>
#include <string>

class QLocalServer;

namespace tessaly {

// The folder of the lock and the socket.
std::string SingleCopyFolder();

class SingleCopy : public QObject {
    Q_OBJECT
public:
    explicit SingleCopy(std::string folder);
    ~SingleCopy() override;
    SingleCopy(const SingleCopy&) = delete;
    SingleCopy& operator=(const SingleCopy&) = delete;

    enum class Start {
        Alone,     // this is the running copy now; later starts are told here
        Shown,     // another copy runs and came to the front
        NoAnswer,  // another copy holds the lock but did not answer in time
        Unguarded, // the folder cannot be used safely: runs without the guard
    };
    // Becomes the running copy, or asks the one that runs to come to the
    // front. A copy that is itself just starting is given `waitMs` to listen.
    Start Begin(int waitMs = 5000);

    // Called in the running copy when a later start asks it to come to the front.
    std::function<void()> OnShowRequested;

    // The process that holds the lock, as it wrote itself there; 0 if unknown.
    long RunningProcess() const;
    // Why Begin answered Unguarded.
    const std::string& Problem() const { return problem_; }

    std::string LockPath() const;
    std::string SocketPath() const;

private:
    bool PrepareFolder();
    bool TryLock();
    bool Listen();
    bool AskToShow(int timeoutMs);
    void Answer();

    std::string folder_;
    std::string problem_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

} // namespace tessaly
