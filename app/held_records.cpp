/*
 * Holds records on disk until they can be placed. Each record becomes one text line of five head
 * fields followed by the hex of its bytes, appended through a raw descriptor and synced at most
 * once a second. HeldRecordsFile owns one file from Create to Close or Remove. HeldRecordFiles
 * lists a folder's files oldest first, ReadHeldRecords parses one back and skips any line that
 * fails to parse or check, and WriteHeldRecords writes a whole list to a new file.
 */
#include "app/held_records.h"

#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tessaly {

namespace {

constexpr char kPrefix[] = "held-";
constexpr char kSuffix[] = ".records";
// A device line is short; anything longer is no file of ours.
constexpr std::size_t kMaxLineBytes = 1024;
// 64 MiB; a larger file is not read at all.
constexpr std::uintmax_t kMaxFileBytes = 64ULL << 20;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Two lowercase digits per byte, so newline and NUL bytes in a device line cannot break the file's
// lines.
std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool Unhex(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

} // namespace

HeldRecordsFile::~HeldRecordsFile() {
    Close();
}

// O_EXCL fails rather than reuse an existing name, while the millisecond stamp and the process id
// keep two starts apart; 0600 keeps the file to its owner. On failure Path is empty.
bool HeldRecordsFile::Create(const std::string& folder, std::string& error) {
    Close();
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    failed_ = false;
    path_ = JoinPath(folder, std::string(kPrefix) + std::to_string(stamp) + "-" +
                                 std::to_string(::getpid()) + kSuffix);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                 0600);
    if (fd_ < 0) {
        error = ErrnoText(errno);
        path_.clear();
        return false;
    }
    SyncFolder(folder);
    lastSyncMs_ = NowMs();
    return true;
}

// Does nothing without an open file. A failed write only sets failed_, and later records are still
// written.
void HeldRecordsFile::Append(const HeldRecord& r) {
    if (fd_ < 0)
        return;
    char head[96];
    std::snprintf(head, sizeof head, "%02x %d %d %02x %d ", static_cast<unsigned char>(r.info),
                  r.start, r.channel, static_cast<unsigned char>(r.mode), r.time);
    const std::string line = head + Hex(r.line.substr(0, kMaxLineBytes)) + "\n";
    if (!WriteAll(fd_, line.data(), line.size()))
        failed_ = true;
    if (NowMs() - lastSyncMs_ >= 1000) {
        ::fdatasync(fd_);
        lastSyncMs_ = NowMs();
    }
}

void HeldRecordsFile::Close() {
    if (fd_ < 0)
        return;
    // A failed final sync counts as a failed write, so WriteHeldRecords discards the file.
    if (::fdatasync(fd_) != 0)
        failed_ = true;
    ::close(fd_);
    fd_ = -1;
}

void HeldRecordsFile::Remove() {
    Close();
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
}

std::vector<std::string> HeldRecordFiles(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kPrefix, 0) != 0 || name.size() < sizeof kSuffix ||
            name.compare(name.size() - (sizeof kSuffix - 1), sizeof kSuffix - 1, kSuffix) != 0)
            continue;
        std::error_code fileEc;
        // is_regular_file follows links, so the separate is_symlink test is what leaves out links
        // to regular files.
        if (!e.is_regular_file(fileEc) || e.is_symlink(fileEc))
            continue;
        found.emplace_back(e.last_write_time(fileEc), e.path().string());
    }
    // Pairs sort by write time, and by path when the times are equal.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (auto& f : found)
        paths.push_back(std::move(f.second));
    return paths;
}

std::vector<HeldRecord> ReadHeldRecords(const std::string& path, bool* whole) {
    std::vector<HeldRecord> records;
    std::error_code ec;
    // A size that cannot be read sets ec, so a missing file also leaves whole false and returns
    // nothing.
    const bool readable = std::filesystem::file_size(path, ec) <= kMaxFileBytes && !ec;
    if (whole != nullptr)
        *whole = readable;
    if (!readable)
        return records;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    while (std::getline(in, text)) {
        unsigned info = 0;
        unsigned mode = 0;
        int start = 0;
        int channel = 0;
        int time = 0;
        int used = 0;
        // No line from Append is longer than 1024 hex-encoded bytes plus its head. %n stores the
        // offset where the hex starts and is not counted among the 5 fields.
        if (text.size() > 2 * kMaxLineBytes + 96 ||
            std::sscanf(text.c_str(), "%2x %d %d %2x %d %n", &info, &start, &channel, &mode, &time,
                        &used) != 5)
            continue;
        HeldRecord r;
        // Only what the device can send: channels 0 to 9, numbers to 9999.
        if (channel < 0 || channel > 9 || start < 0 || start > 9999 || time < 0 ||
            !Unhex(text.substr(static_cast<std::size_t>(used)), r.line) ||
            r.line.find('\0') != std::string::npos)
            continue;
        r.info = static_cast<char>(info);
        r.mode = static_cast<char>(mode);
        r.start = start;
        r.channel = channel;
        r.time = time;
        records.push_back(std::move(r));
    }
    return records;
}

// Empty when the file cannot be created or when any write or the final sync failed; in that case
// the partial file is deleted first.
std::string WriteHeldRecords(const std::string& folder, const std::vector<HeldRecord>& records) {
    MakeFolders(folder, 0700);
    HeldRecordsFile file;
    std::string error;
    if (!file.Create(folder, error))
        return {};
    for (const HeldRecord& r : records)
        file.Append(r);
    file.Close();
    if (file.Failed()) {
        file.Remove();
        return {};
    }
    return file.Path();
}

} // namespace tessaly
