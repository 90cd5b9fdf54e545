// The program's trace file: one time-stamped line per call, a short header
// each time the file is opened and a closing line when it is closed. Lines
// are buffered, not flushed one by one, so that one line per record costs
// little.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

class NVLog {
public:
    NVLog() = default;
    // Writes the closing line (when a file is open) and closes the file.
    ~NVLog();

    NVLog(const NVLog&) = delete;
    NVLog& operator=(const NVLog&) = delete;

    // Closes the open file with its closing line and opens `name` for
    // appending, writing the header; an empty name only closes. An existing
    // file larger than MaxSize bytes is deleted first. Returns whether a file
    // is open afterwards.
    bool OpenLog(const std::string& name);

    // Appends one line, opening the default log file first when none is open.
    // The text is written as it stands. Returns its argument.
    std::string_view WriteLine(std::string_view text);

    // Hands the buffered lines to the operating system, so that a crash or a
    // kill afterwards keeps them. The window calls it once per turn of its
    // event loop.
    void Flush();
    // Called when a line is buffered after the last Flush: the owner's chance
    // to arrange the next one.
    std::function<void()> OnBuffered;

    // Path of the open file; empty while none is open.
    const std::string& LogFileName() const { return logFileName_; }

    // The temporary folder, then "DebugFile", the program's file name and ".log".
    static std::string DefaultLogFileName();
    // A file beside the log: the open log's name (the default one while none
    // is open) with `suffix` in place of its ".log".
    std::string BesideLog(std::string_view suffix) const;

    bool TimeStamp = true;
    std::int32_t MaxSize = 1500000;

private:
    void WriteRaw(std::string_view text);
    const std::string& Stamp();

    std::FILE* file_ = nullptr;
    bool buffered_ = false; // lines written since the last Flush
    std::string logFileName_;
    // The last time stamp and what it was made from, reused while they hold.
    std::int32_t stampTime_ = -1;
    std::string stampDecimal_;
    std::string stampSeparator_;
    std::string stampText_;
};

} // namespace tessaly
