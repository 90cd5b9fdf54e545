// A copy of the bytes a device link receives, kept in a file so that a session
// can be played again with tessaly-replay.
//
// Appending never waits for the disk: the bytes are copied into memory and a
// writer thread of the object's own hands them to the file at least once per
// WriteInterval (at once when much is waiting), and everything on Close. The
// file is bounded: when the next bytes would take it past MaxBytes, it is
// renamed to "<path>.1" (replacing an older one) and a new file begins. A
// write that fails, or a disk so slow that more than MaxPending bytes wait,
// stops the capture for good; the link goes on reading. Each of these is told
// once, as one line for the program log, through OnNote on the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaly {

// How big a capture file grows before it starts afresh, how much may wait
// for a slow disk before the capture stops, and how long bytes wait at most.
struct CaptureLimits {
    std::int64_t maxBytes = std::int64_t{16} << 20;
    std::size_t maxPending = std::size_t{4} << 20;
    std::chrono::milliseconds writeInterval{1000};
};

class CaptureFile {
public:
    using Limits = CaptureLimits;

    // `name` begins every note, e.g. "Serial capture".
    explicit CaptureFile(std::string name);
    // Close().
    ~CaptureFile();

    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Closes the open file, then opens `path` for appending (created when
    // missing) and starts the writer. False with Error() set when the file
    // cannot be opened.
    bool Open(const std::string& path, Limits limits = {});
    // Whether the file held bytes of an earlier run when it was opened.
    bool ContinuesEarlierRun() const { return continues_; }
    // Writes what is waiting, closes the file, ends the writer and passes on
    // what it had to tell.
    void Close();

    bool IsOpen() const { return writer_.joinable(); }
    // Path of the open file; empty while none is open.
    const std::string& Path() const { return path_; }
    // The system's text for a failed Open.
    const std::string& Error() const { return error_; }
    // Whether a failure stopped the open capture.
    bool Stopped() const;

    // Keeps `bytes` for the file, then passes on what the writer has told
    // since (an empty `bytes` only does that). Cheap: never touches the disk.
    void Append(std::string_view bytes);

    // One line for the program log: the file started afresh, or the capture
    // stopped. Called inside Append and Close, on their thread.
    std::function<void(const std::string& line)> OnNote;

private:
    void Keep(std::string_view bytes);
    void WriteLoop();
    // On the writer thread: writes `bytes`, rotating the file at the limit.
    void Write(std::string_view bytes);
    bool Rotate();
    // Stops the capture with a note; the caller holds no lock.
    void Stop(const std::string& why);
    // A note for the caller's thread; the caller holds no lock.
    void Note(std::string line);
    void PassNotesOn();

    const std::string name_;
    std::string path_;
    std::string error_;
    Limits limits_;
    int fd_ = -1;                // used by the writer alone while it runs
    bool continues_ = false;     // the file held bytes when it was opened
    std::int64_t fileBytes_ = 0; // size of the current file, the writer's

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string pending_;            // appended, not yet taken by the writer
    bool stop_ = false;              // Close asks the writer to end
    bool stopped_ = false;           // a failure ended the capture
    std::vector<std::string> notes_; // told, not yet passed on
    std::atomic<bool> hasNotes_{false};
    std::thread writer_;
};

} // namespace tessaly
