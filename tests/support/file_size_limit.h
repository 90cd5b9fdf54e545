// A limit on the size of files this process writes: a write past it fails
// with EFBIG midway, as on a disk that fills up. SIGXFSZ is ignored while the
// limit holds, so the failing write returns instead of ending the process;
// both are restored when the limit goes.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace tessaly::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t oldHandler_;
};

} // namespace tessaly::test
