// The capture file: every byte appended ends up in the file, in order, while
// the program runs (not only at close); the file is bounded and starts afresh
// at its limit; a disk that fails or does not keep up stops the capture with
// one note and never holds up the caller.
#include "tests/support/file_size_limit.h"
#include "tools/capture_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every byte value, so that nothing is taken for text.
std::string Bytes(std::size_t count, int seed = 0) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 256);
    return bytes;
}

template <class Condition> bool WaitUntil(Condition&& condition, int milliseconds = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class Capture : public ::testing::Test {
protected:
    Capture() {
        folder = fs::path(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") /
                 ("capture-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "raw.capture").string();
        capture.OnNote = [this](const std::string& line) {
            const std::lock_guard<std::mutex> lock(mutex);
            notes.push_back(line);
        };
    }
    ~Capture() override {
        capture.Close();
        fs::remove_all(folder);
    }
    std::vector<std::string> Notes() {
        const std::lock_guard<std::mutex> lock(mutex);
        return notes;
    }

    fs::path folder;
    std::string path;
    CaptureFile capture{"Serial capture"};
    std::mutex mutex;
    std::vector<std::string> notes;
};

struct BoundCase {
    const char* name;
    std::int64_t maxBytes;
    std::size_t before;              // bytes in the file before it is opened
    std::vector<std::size_t> pieces; // appended one after the other
    std::size_t older;               // bytes expected in "<path>.1" (0: no such file)
    std::size_t current;             // bytes expected in the file
    std::size_t rotations;
};

// The bytes of the run: those found in the file first, then every piece.
TEST_F(Capture, KeepsEveryByteInOrderAndStartsAfreshAtItsLimit) {
    const BoundCase cases[] = {
        {"below the limit", 1000, 0, {3, 0, 200, 1}, 0, 204, 0},
        {"appended run after run", 1000, 300, {100}, 0, 400, 0},
        {"exactly full", 10, 0, {4, 6}, 0, 10, 0},
        {"one byte over", 10, 0, {6, 5}, 10, 1, 1},
        {"full from an earlier run", 10, 10, {3}, 10, 3, 1},
        {"several times over: only the newest two files stay", 10, 0, {25}, 10, 5, 2},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(path + ".1");
        {
            const std::lock_guard<std::mutex> lock(mutex);
            notes.clear();
        }
        std::string all = Bytes(c.before, 1);
        if (c.before > 0)
            std::ofstream(path, std::ios::binary) << all;
        CaptureFile::Limits limits;
        limits.maxBytes = c.maxBytes;
        ASSERT_TRUE(capture.Open(path, limits)) << capture.Error();
        EXPECT_EQ(capture.Path(), path);
        int seed = 2;
        for (std::size_t size : c.pieces) {
            const std::string piece = Bytes(size, seed++);
            capture.Append(piece);
            all += piece;
        }
        capture.Close();
        EXPECT_FALSE(capture.IsOpen());

        const std::string current = ReadAll(path);
        EXPECT_EQ(current, all.substr(all.size() - c.current));
        if (c.older == 0) {
            EXPECT_FALSE(fs::exists(path + ".1"));
        } else {
            EXPECT_EQ(ReadAll(path + ".1"), all.substr(all.size() - c.current - c.older, c.older));
        }
        const auto told = Notes();
        ASSERT_EQ(told.size(), c.rotations);
        for (const auto& line : told) {
            EXPECT_EQ(line.rfind("Serial capture reached " + std::to_string(c.maxBytes) +
                                     " bytes: the earlier bytes are in " + path + ".1",
                                 0),
                      0U)
                << line;
        }
    }
}

TEST_F(Capture, BytesReachTheFileWhileItStaysOpen) {
    ASSERT_TRUE(capture.Open(path));
    const std::string first = Bytes(27);
    capture.Append(first);
    // Within about a second, without closing or anything more appended.
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(path) == first; }));
    // Much at once goes without waiting for the second to pass.
    const std::string much = Bytes(200000, 3);
    capture.Append(much);
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(path) == first + much; }));
    EXPECT_TRUE(Notes().empty());
}

TEST_F(Capture, AFileThatCannotBeOpenedSaysWhy) {
    const std::string missing = (folder / "no-such-folder" / "raw.capture").string();
    EXPECT_FALSE(capture.Open(missing));
    EXPECT_FALSE(capture.IsOpen());
    EXPECT_EQ(capture.Path(), "");
    EXPECT_EQ(capture.Error(), "No such file or directory");
    capture.Append("still harmless");
    EXPECT_FALSE(fs::exists(missing));
}

// A full disk or a file-size limit: the capture stops with one note, and the
// caller goes on appending as if nothing happened.
TEST_F(Capture, AFailedWriteStopsTheCaptureWithOneNote) {
    struct Case {
        const char* name;
        std::string path;
        rlim_t sizeLimit; // 0: none
        const char* reason;
    };
    const Case cases[] = {
        {"full disk", "/dev/full", 0, "No space left on device"},
        {"file-size limit", path, 1000, "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            notes.clear();
        }
        std::unique_ptr<test::FileSizeLimit> limit;
        if (c.sizeLimit > 0)
            limit = std::make_unique<test::FileSizeLimit>(c.sizeLimit);
        ASSERT_TRUE(capture.Open(c.path));
        for (int i = 0; i < 5; ++i)
            capture.Append(Bytes(600, i));
        ASSERT_TRUE(WaitUntil([&] { return capture.Stopped(); }));
        for (int i = 0; i < 5; ++i)
            capture.Append(Bytes(600, i));
        capture.Close();
        limit.reset();
        const auto told = Notes();
        ASSERT_EQ(told.size(), 1U);
        EXPECT_EQ(told[0], "Serial capture stopped: cannot write " + c.path + ": " + c.reason);
    }
}

// A disk that hangs: appending goes on at once, the bytes waiting stay
// bounded, and the capture ends with one note instead of growing without end.
TEST_F(Capture, ADiskThatDoesNotKeepUpStopsTheCaptureNotTheCaller) {
    const std::string fifo = (folder / "stuck").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader that takes nothing until the end: the writer blocks once the
    // pipe is full, as on a hung disk.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    CaptureFile::Limits limits;
    limits.maxPending = 256 * 1024;
    ASSERT_TRUE(capture.Open(fifo, limits));
    for (int i = 0; i < 64 && !capture.Stopped(); ++i) {
        capture.Append(Bytes(16 * 1024, i));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(capture.Stopped());
    const auto told = Notes();
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].rfind("Serial capture stopped: the disk does not keep up (", 0), 0U)
        << told[0];
    EXPECT_NE(told[0].find(" bytes were waiting for " + fifo + ")"), std::string::npos);

    // Once the disk moves again the capture closes.
    std::thread drain([reader] {
        ::fcntl(reader, F_SETFL, 0);
        char buffer[65536];
        while (::read(reader, buffer, sizeof buffer) > 0) {
        }
    });
    capture.Close();
    drain.join();
    ::close(reader);
    EXPECT_EQ(Notes().size(), 1U);
}

} // namespace
} // namespace tessaly
