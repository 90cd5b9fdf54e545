/*
 * Ties a session journal to the workbook file it continues from, and restores such a journal into
 * a workbook. FingerprintOf records a file's size, modification time and SHA-256 digest. CheckBase
 * compares a stored fingerprint with the disk, from the cheap checks (existence, type, size) to a
 * full re-read for the digest. RestoreSessionJournal runs CheckBase before RestoreJournal, so the
 * loader it passes can refuse the base file. When the base is not used, it renames the table
 * through RestoredName and marks the book modified. BaseNotUsedText turns the standing and problem
 * it leaves into the operator's message.
 */
#include "app/journal_restore.h"

#include "core/xlsx/workbook_file.h"
#include "tools/files.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace tessaly {

namespace {

std::int64_t ModifiedNs(const struct stat& st) {
    // One integer of nanoseconds since the epoch: tv_sec 2 and tv_nsec 5 give 2000000005, so a
    // rewrite within the same second still compares unequal.
    return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// The digest of an open regular file, read from its start; empty when a read
// fails.
std::string Digest(int fd) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // One 1 MiB buffer is reused; the hash takes the file chunk by chunk, so a large file is never
    // held whole.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read of 0 bytes is the end of the file and the only normal way out of the loop.
        if (n == 0)
            break;
        if (n < 0) {
            // A read interrupted by a signal is retried, not counted as a failure.
            if (errno == EINTR)
                continue;
            // Any other read error gives an empty digest, which ChangedSince and CheckBase take as
            // "cannot compare" or "cannot be read".
            return {};
        }
        // Only the n bytes actually read are hashed, so a short last chunk adds no stale buffer
        // content.
        hash.addData(QByteArrayView(buffer.data(), n));
    }
    return hash.result().toHex().toStdString();
}

} // namespace

// When the open fails or the path is no regular file, the result keeps the name only: size and
// time stay default and the digest stays empty.
JournalBase FingerprintOf(const std::string& file) {
    JournalBase base;
    base.file = file;
    // Non-blocking, so that a FIFO put in the file's place holds nothing up;
    // only a regular file is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return base;
    struct stat st {};
    // Size, time and digest all come from the open descriptor, so they describe one and the same
    // file even if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        base.fileBytes = st.st_size;
        base.fileModifiedNs = ModifiedNs(st);
        base.digest = Digest(fd);
    }
    ::close(fd);
    return base;
}

bool ChangedSince(const JournalBase& expected) {
    // A missing stored digest or a missing current digest both give false: only two non-empty
    // digests that differ count as a change.
    if (expected.digest.empty())
        return false;
    const JournalBase now = FingerprintOf(expected.file);
    return !now.digest.empty() && now.digest != expected.digest;
}

BaseStanding CheckBase(const JournalBase& base, std::string& why) {
    // Cleared first, so the None and Same results always leave `why` empty.
    why.clear();
    if (base.file.empty())
        return BaseStanding::None;
    struct stat st {};
    if (::stat(base.file.c_str(), &st) != 0) {
        why = ErrnoText(errno);
        return BaseStanding::Missing;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "it is no longer a file";
        return BaseStanding::Changed;
    }
    // A size mismatch decides Changed without reading the content, e.g. "4096 bytes then, 4100
    // now".
    if (st.st_size != base.fileBytes) {
        why = "it was changed after this session saved it (" + std::to_string(base.fileBytes) +
              " bytes then, " + std::to_string(st.st_size) + " now)";
        return BaseStanding::Changed;
    }
    if (base.digest.empty()) {
        // A journal of an earlier version knows the size and the time only.
        if (ModifiedNs(st) != base.fileModifiedNs) {
            why = "it was written again after this session saved it";
            return BaseStanding::Changed;
        }
        return BaseStanding::Same;
    }
    const JournalBase now = FingerprintOf(base.file);
    // A file that stats fine but cannot be read through counts as Missing, not Changed.
    if (now.digest.empty()) {
        why = "it cannot be read";
        return BaseStanding::Missing;
    }
    if (now.digest != base.digest) {
        why = "it was changed after this session saved it";
        return BaseStanding::Changed;
    }
    return BaseStanding::Same;
}

std::string RestoredName(const std::string& name, const std::string& fallbackFolder) {
    namespace fs = std::filesystem;
    // Without a name the stem is "table" and the folder is always `fallbackFolder`.
    const fs::path path(name.empty() ? std::string("table.xls") : name);
    std::string folder = FolderOf(path.string());
    // The file's own folder is also replaced when it is gone or not writable, so the restored
    // table can always be saved somewhere.
    if (name.empty() || !IsFolder(folder) || ::access(folder.c_str(), W_OK) != 0) {
        folder = fallbackFolder;
        MakeFolders(folder, 0700); // a failure shows at the save, with its reason
    }
    const std::string stem = path.stem().string();
    std::string extension = path.extension().string();
    // Any other extension becomes .xls: "race.csv" gives "race-restored-<stamp>.xls".
    if (extension != ".xls" && extension != ".xlsx")
        extension = ".xls";
    const std::string stamp =
        QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    const std::string base = stem + "-restored-" + stamp;
    std::string candidate = JoinPath(folder, base + extension);
    std::error_code ec;
    // Suffixes -2, -3 and so on are tried while the candidate exists. The is_symlink test also
    // catches a link whose target is missing, which exists() reports as absent.
    for (int n = 2; fs::exists(candidate, ec) || fs::is_symlink(candidate, ec); ++n) {
        std::string name = base;
        name += "-";
        name += std::to_string(n);
        name += extension;
        candidate = JoinPath(folder, name);
    }
    return candidate;
}

RestoredJournal RestoreSessionJournal(std::string_view bytes, Workbook& book,
                                      const std::string& fallbackFolder) {
    RestoredJournal r;
    const JournalSummary head = SummarizeJournal(bytes);
    std::string why;
    // An unreadable head gives None, so the loader below refuses any base with an empty reason.
    r.standing = head.headRead ? CheckBase(head.base, why) : BaseStanding::None;
    const bool useBase = r.standing == BaseStanding::Same;
    std::string problem;
    r.summary = RestoreJournal(
        bytes, book, r.state, r.name,
        [&](const std::string& file) -> std::vector<Worksheet> {
            // The base is read only when CheckBase found it unchanged; otherwise the loader throws
            // with CheckBase's reason instead of touching the file.
            if (!useBase)
                throw JournalError(why);
            return ReadWorkbookSheets(file);
        },
        problem);
    // A file that matched its fingerprint but failed to load as a workbook becomes Unreadable.
    if (r.standing == BaseStanding::Same && !problem.empty())
        r.standing = BaseStanding::Unreadable;
    if (r.standing == BaseStanding::None || r.standing == BaseStanding::Same)
        return r;
    // The load's own problem takes precedence over CheckBase's reason.
    r.baseProblem = problem.empty() ? why : problem;
    // The changes belong on top of a file that is no longer there as they
    // knew it: they go to a file of their own, and that one stays untouched.
    r.name = RestoredName(r.name.empty() ? head.base.file : r.name, fallbackFolder);
    // Marks the restored table as unsaved, since it exists only in memory under its new name.
    book.setModified(true);
    return r;
}

std::string BaseNotUsedText(const RestoredJournal& r) {
    const std::string& file = r.summary.base.file;
    std::string text = "The workbook " + file + " ";
    switch (r.standing) {
    case BaseStanding::Missing:
        text += "is missing (" + r.baseProblem + ").";
        break;
    case BaseStanding::Changed:
        text += "was not used: " + r.baseProblem + ".";
        break;
    // Unreadable, the only other standing that reaches here.
    default:
        text += "could not be read: " + r.baseProblem + ".";
        break;
    }
    text += "\nThe " + std::to_string(r.summary.records) + " records and " +
            std::to_string(r.summary.edits) +
            " edits made after its last save were restored into a new workbook, " + r.name +
            ": saves of this table go there, and " + file +
            " is not written. The times saved before are in " + file +
            " as this session last saved it, or in its backup copies.";
    return text;
}

} // namespace tessaly
