#include "app/single_copy.h"

#include "tools/files.h"
#include "tools/nvstring.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.socket";
constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";
// How long a connection may take to say what it wants.
constexpr int kRequestMs = 5000;
// How often a later start looks again while the running copy starts to listen.
constexpr int kRetryMs = 50;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

std::string SingleCopyFolder() {
    // Only an absolute path counts, as with the other XDG folders.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/')
        return JoinPath(runtime, "tessaly");
    std::string temp = NVString::GetTempFolder();
    if (temp.empty())
        temp = "/tmp";
    return JoinPath(temp, "tessaly-" + std::to_string(::geteuid()));
}

SingleCopy::SingleCopy(std::string folder) : folder_(std::move(folder)) {}

SingleCopy::~SingleCopy() {
    // The socket goes first: a start that takes the lock next listens anew.
    if (server_ != nullptr)
        server_->close();
    // The lock file stays: removing it could let two starts lock two files.
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::string SingleCopy::LockPath() const {
    return JoinPath(folder_, kLockName);
}

std::string SingleCopy::SocketPath() const {
    return JoinPath(folder_, kSocketName);
}

SingleCopy::Start SingleCopy::Begin(int waitMs) {
    if (!PrepareFolder())
        return Start::Unguarded;
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (TryLock()) {
            if (!Listen())
                problem_ =
                    "Later starts cannot reach this copy: " + server_->errorString().toStdString() +
                    " (" + SocketPath() + ")";
            return Start::Alone;
        }
        if (!problem_.empty())
            return Start::Unguarded;
        if (AskToShow(static_cast<int>(deadline.remainingTime())))
            return Start::Shown;
        if (deadline.hasExpired())
            return Start::NoAnswer;
        QThread::msleep(kRetryMs);
    }
}

bool SingleCopy::PrepareFolder() {
    if (!MakeFolders(folder_, 0700)) {
        problem_ = "Cannot make the folder " + folder_ + ": " + ErrnoText(errno);
        return false;
    }
    // Another user's folder, or one others may write to, could hold a lock
    // or a socket that is not this user's copy.
    struct stat st {};
    if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        problem_ = folder_ + " is no folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        problem_ = folder_ + " belongs to another user";
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0) {
        problem_ = "Cannot keep others out of " + folder_ + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool SingleCopy::TryLock() {
    const std::string path = LockPath();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem_ = "Cannot open " + path + ": " + ErrnoText(errno);
        return false;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            problem_ = "Cannot lock " + path + ": " + ErrnoText(errno);
        ::close(fd);
        return false;
    }
    lockFd_ = fd;
    // Who holds it, for the message of a start that finds no answer.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)WriteAll(fd, pid.data(), pid.size());
    return true;
}

long SingleCopy::RunningProcess() const {
    const int fd = ::open(LockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

bool SingleCopy::Listen() {
    // The lock is ours: a socket left there belongs to a copy that has ended.
    QLocalServer::removeServer(Q(SocketPath()));
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] { Answer(); });
    return server_->listen(Q(SocketPath()));
}

void SingleCopy::Answer() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A connection that says nothing is not kept waiting for.
        auto* patience = new QTimer(socket);
        patience->setSingleShot(true);
        connect(patience, &QTimer::timeout, socket, &QLocalSocket::abort);
        patience->start(kRequestMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() != kShowRequest) {
                socket->abort();
                return;
            }
            // The answer goes out before the window moves: the asking start
            // ends as soon as it has it.
            socket->write(kShownAnswer);
            socket->flush();
            socket->disconnectFromServer();
            if (OnShowRequested)
                OnShowRequested();
        });
    }
}

bool SingleCopy::AskToShow(int timeoutMs) {
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    QLocalSocket socket;
    socket.connectToServer(Q(SocketPath()));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return socket.readLine() == kShownAnswer;
}

} // namespace tessaly
