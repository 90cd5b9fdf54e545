// Records that arrive while the start asks whether to restore a table: they
// cannot be placed before the answer (a restored table would replace them),
// so they wait, and wait on the disk, so that a kill or a logout during the
// question loses none of them. The next start places what an earlier one
// held and could not place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

struct HeldRecord {
    char info = ' ';
    int start = 0;
    int channel = 0;
    char mode = ' ';
    int time = 0;
    std::string line;
    bool operator==(const HeldRecord&) const = default;
};

// One start's file of held records, written as they come.
class HeldRecordsFile {
public:
    HeldRecordsFile() = default;
    ~HeldRecordsFile();
    HeldRecordsFile(const HeldRecordsFile&) = delete;
    HeldRecordsFile& operator=(const HeldRecordsFile&) = delete;

    // Creates a new file in `folder`; false with the reason when it cannot.
    bool Create(const std::string& folder, std::string& error);
    // Each record reaches the file at once (a kill loses none) and the disk
    // within a second.
    void Append(const HeldRecord& record);
    // Flushes and closes; the file stays until Remove.
    void Close();
    void Remove();
    const std::string& Path() const { return path_; }
    // Whether a record could not be written (a full disk): the file is then
    // not all there is.
    bool Failed() const { return failed_; }

private:
    int fd_ = -1;
    std::string path_;
    std::int64_t lastSyncMs_ = 0;
    bool failed_ = false;
};

// The files of held records in `folder`, oldest first.
std::vector<std::string> HeldRecordFiles(const std::string& folder);
// The whole records a file holds, in order; a damaged line is passed over.
// `whole` (when given) says whether the file was read to its end: a file too
// large to be one of ours is not read, and must not be taken for empty.
std::vector<HeldRecord> ReadHeldRecords(const std::string& path, bool* whole = nullptr);
// Writes `records` to a new file in `folder`; its path, or empty when it
// could not be written whole.
std::string WriteHeldRecords(const std::string& folder, const std::vector<HeldRecord>& records);

} // namespace tessaly
