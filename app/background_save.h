// Workbook files written on a thread of their own, so that saving never holds
// the window: the window hands over a snapshot of the table (cheap, its rows
// are shared; see Workbook::snapshot) and goes on placing records and taking
// edits while the file is encoded and written. One file is written at a time;
// what became of it is told on the thread that owns this object.
//
// The writing thread touches nothing but the snapshot and the path it was
// given: the snapshot's rows are never changed while it holds them. Once its
// outcome has been told, the snapshot goes back to that thread to be freed
// a little at a time.
#pragma once

#include "core/journal.h"
#include "core/workbook.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {

class BackgroundSave : public QObject {
public:
    // Writes `book` to `path`; throws std::exception with the reason.
    using Writer = std::function<void(const Workbook& book, const std::string& path)>;

    struct Outcome {
        std::string path;
        Workbook snapshot; // what was (or was to be) written
        std::string error; // why the file could not be written; empty when it was
        JournalBase written; // the file as written (size, time, digest)
        // The file as this session last saved or opened it; when it holds
        // something else now (another program or session saved into it), it
        // is not written. Empty digest: no such check (a new name).
        JournalBase expected;
        bool Written() const { return error.empty(); }
    };

    explicit BackgroundSave(Writer writer, QObject* parent = nullptr);
    // Waits for a file being written to be done (a file is never left half
    // written); its outcome is no longer told.
    ~BackgroundSave() override;
    BackgroundSave(const BackgroundSave&) = delete;
    BackgroundSave& operator=(const BackgroundSave&) = delete;

    // Whether a file is being written, or its outcome has not been told yet.
    bool Busy() const { return busy_; }
    // Starts writing `snapshot` to `path`. Only while not Busy().
    void Start(std::string path, Workbook snapshot, JournalBase expected = {});
    // Waits until the file being written is done and tells its outcome before
    // returning; returns at once when none is being written.
    void Wait();

    // The writing thread's nice value: below the window's thread.
    static constexpr int kNice = 10;
    // A snapshot that has been told is freed on the writing thread, this
    // many blocks of rows at a time with a pause after each (see
    // Workbook::dropRows); a file to write goes first.
    static constexpr std::size_t kReleaseBlocks = 256;
    static constexpr std::chrono::milliseconds kReleasePause{1};

    // Told once per Start, on the owner's thread: from the event loop, or
    // from Wait. Busy() is false again when it is called, so it may start the
    // next file.
    std::function<void(Outcome&)> OnDone;

protected:
    // The thread's word that a file is done, taken on the owner's thread.
    bool event(QEvent* e) override;

private:
    void Run();
    // Tells the outcome of the finished file, if there is one not yet told.
    void Deliver();

    Writer writer_;
    bool busy_ = false; // the owner's thread only

    std::mutex mutex_;
    std::condition_variable wake_;  // a file to write, or the end
    std::condition_variable ended_; // a file was written (or failed)
    std::optional<Outcome> job_;    // handed to the thread (error unused)
    std::optional<Outcome> done_;   // back from it
    std::vector<Workbook> release_; // told snapshots, freed on the thread
    bool stop_ = false;
    std::thread thread_;
};

} // namespace tessaly
