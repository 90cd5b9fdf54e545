#include "app/background_save.h"
#include "app/journal_restore.h"
#include "core/xls/xls_file.h"

#include <QCoreApplication>

#include <QEvent>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

// The event by which the writing thread says that a file is done.
QEvent::Type DoneEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

BackgroundSave::BackgroundSave(Writer writer, QObject* parent)
    : QObject(parent), writer_(std::move(writer)), thread_([this] { Run(); }) {}

BackgroundSave::~BackgroundSave() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void BackgroundSave::Start(std::string path, Workbook snapshot, JournalBase expected) {
    busy_ = true;
    {
        const std::lock_guard lock(mutex_);
        job_.emplace(Outcome{std::move(path), std::move(snapshot), {}, {}, std::move(expected)});
    }
    wake_.notify_all();
}

void BackgroundSave::Wait() {
    if (!busy_)
        return;
    {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return done_.has_value(); });
    }
    Deliver();
}

void BackgroundSave::Deliver() {
    std::optional<Outcome> outcome;
    {
        const std::lock_guard lock(mutex_);
        if (!done_)
            return; // told already (by Wait), or not done yet
        outcome.swap(done_);
    }
    busy_ = false;
    // The snapshot may hold the only copy of rows the table has dropped since
    // (a table cleared after its save): freeing tens of thousands of rows is
    // left to the writing thread, never the window's.
    struct Release {
        BackgroundSave* self;
        std::optional<Outcome>& outcome;
        ~Release() {
            {
                const std::lock_guard lock(self->mutex_);
                self->release_.push_back(std::move(outcome->snapshot));
            }
            self->wake_.notify_all();
        }
    } release{this, outcome};
    if (OnDone)
        OnDone(*outcome);
}

void BackgroundSave::Run() {
    // On a busy machine the window's thread gets a core before this one: a
    // save may take longer, the window never waits for it. (Lowering a
    // thread's own priority needs no rights; should it fail, it runs as is.)
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
    // This thread saves again and again: the .xls writer keeps its buffers
    // from one save to the next instead of faulting fresh pages in each time.
    KeepXlsWriteBuffers(true);
    std::unique_lock lock(mutex_);
    std::vector<Workbook> releasing; // this thread's own, freed step by step
    for (;;) {
        const auto wanted = [this] { return stop_ || job_.has_value() || !release_.empty(); };
        if (releasing.empty())
            wake_.wait(lock, wanted);
        else
            wake_.wait_for(lock, kReleasePause, wanted);
        for (Workbook& book : release_)
            releasing.push_back(std::move(book));
        release_.clear();
        if (!job_) {
            if (stop_) {
                lock.unlock();
                releasing.clear(); // the program is ending: no window to spare
                return;
            }
            if (!releasing.empty()) {
                // A step of the freeing, between pauses in which the other
                // threads' calls for memory sort what it freed.
                lock.unlock();
                if (!releasing.back().dropRows(kReleaseBlocks))
                    releasing.pop_back();
                lock.lock();
            }
            continue;
        }
        Outcome work = std::move(*job_);
        job_.reset();
        lock.unlock();
        try {
            if (ChangedSince(work.expected))
                throw std::runtime_error(
                    "the file was changed by another program or session since it was "
                    "saved here, and it is not written over; save the table under another "
                    "name (Save as)");
            writer_(work.snapshot, work.path);
            // The file's presence after the write is the test of success.
            if (!IsRegularFile(work.path))
                work.error = "the file is missing after writing";
            else
                work.written = FingerprintOf(work.path); // read back here, off the window
        } catch (const std::exception& e) {
            work.error = e.what();
            if (work.error.empty())
                work.error = "unknown error";
        } catch (...) {
            work.error = "unknown error";
        }
        // The lock is held as briefly as can be: this thread runs below the
        // window's, and a window waiting on it would wait for the system to
        // give it a core again.
        lock.lock();
        done_.emplace(std::move(work));
        lock.unlock();
        ended_.notify_all();
        // Told on the owner's thread at its next turn (unless Wait told it).
        QCoreApplication::postEvent(this, new QEvent(DoneEvent()));
        lock.lock();
    }
}

bool BackgroundSave::event(QEvent* e) {
    if (e->type() != DoneEvent())
        return QObject::event(e);
    Deliver();
    return true;
}

} // namespace tessaly
