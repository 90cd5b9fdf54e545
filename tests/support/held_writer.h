// The window's workbook writer in a test: every save waits, once begun, until
// the test lets it go, as on a slow disk, so that records and keys can come
// while a file is being written; and it notes how many writers were at work
// at once. The files are real (WriteWorkbookFile writes them). Make it before
// the window, which takes the writer when it is made.
#pragma once

#include "app/form1.h"
#include "core/xlsx/workbook_file.h"
#include "tests/support/qt_wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::test {

class HeldWriter {
public:
    HeldWriter() {
        TForm1::SetWorkbookWriter(
            [this](const Workbook& book, const std::string& path) { Write(book, path); });
    }
    HeldWriter(const HeldWriter&) = delete;
    HeldWriter& operator=(const HeldWriter&) = delete;
    ~HeldWriter() {
        Release();
        if (releaser_.joinable())
            releaser_.join();
        TForm1::SetWorkbookWriter(nullptr);
    }

    // Saves begun from now on wait for Release.
    void Hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Releases from another thread after `ms`: for a window that waits for
    // the save on its own thread (closing).
    void ReleaseAfter(int ms) {
        releaser_ = std::thread([this, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            Release();
        });
    }

    // Runs the event loop until `count` saves have begun in all.
    bool Begun(int count, int ms = 10000) {
        return WaitFor([&] { return Paths().size() >= static_cast<std::size_t>(count); }, ms);
    }
    // The files of the saves begun, in order.
    std::vector<std::string> Paths() const {
        const std::lock_guard lock(mutex_);
        return paths_;
    }
    int MostAtOnce() const {
        const std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }

private:
    void Write(const Workbook& book, const std::string& path) {
        {
            std::unique_lock lock(mutex_);
            paths_.push_back(path);
            mostAtOnce_ = std::max(mostAtOnce_, ++atOnce_);
            changed_.wait(lock, [this] { return !held_; });
        }
        try {
            WriteWorkbookFile(book, path);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            --atOnce_;
            throw;
        }
        const std::lock_guard lock(mutex_);
        --atOnce_;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::vector<std::string> paths_;
    int atOnce_ = 0;
    int mostAtOnce_ = 0;
    std::thread releaser_;
};

} // namespace tessaly::test
