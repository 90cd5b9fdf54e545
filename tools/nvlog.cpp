#include "tools/nvlog.h"

#include "tools/nvstring.h"
#include "tools/regional.h"

#include <clocale>
#include <ctime>
#include <locale.h>
#include <unistd.h>

namespace tessaly {

namespace {

// Today's date in the short date form of the user's locale.
std::string TodayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[128] = {};
    locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    std::size_t n = 0;
    if (loc != static_cast<locale_t>(nullptr)) {
        n = ::strftime_l(buffer, sizeof buffer, "%x", &local, loc);
        ::freelocale(loc);
    } else {
        n = std::strftime(buffer, sizeof buffer, "%x", &local);
    }
    return std::string(buffer, n);
}

} // namespace

NVLog::~NVLog() {
    OpenLog({});
}

std::string NVLog::DefaultLogFileName() {
    // Program files here have no extension to drop: the whole name is used.
    std::string name = NVString::GetTempFolder();
    if (name.empty() || name.back() != '/')
        name += '/';
    return name + "DebugFile" + NVString::ProgramFileName() + ".log";
}

std::string NVLog::BesideLog(std::string_view suffix) const {
    std::string name = logFileName_.empty() ? DefaultLogFileName() : logFileName_;
    constexpr std::string_view kLog = ".log";
    if (name.size() >= kLog.size() &&
        name.compare(name.size() - kLog.size(), kLog.size(), kLog) == 0)
        name.resize(name.size() - kLog.size());
    return name.append(suffix);
}

bool NVLog::OpenLog(const std::string& name) {
    if (file_ != nullptr) {
        WriteLine("Logfile closed");
        std::fclose(file_);
        buffered_ = false;
        file_ = nullptr;
    }
    logFileName_.clear();
    if (name.empty())
        return false;
    // The size is checked only here, so one long run may take the file past it.
    if (NVString::FileSize(name) > MaxSize)
        ::unlink(name.c_str());
    file_ = std::fopen(name.c_str(), "ae");
    if (file_ == nullptr)
        return false;
    logFileName_ = name;
    WriteLine("Logfile opend: " + TodayText());
    WriteLine("Program:" + NVString::TitleWithVersion(NVString::ProgramFilePath()));
    WriteLine("Operating System: " + NVString::OperatingSystemName());
    return true;
}

std::string_view NVLog::WriteLine(std::string_view text) {
    if (file_ == nullptr)
        OpenLog(DefaultLogFileName());
    if (file_ == nullptr)
        return text; // dropped; the next line tries to open the file again
    if (TimeStamp) {
        WriteRaw(Stamp());
        WriteRaw("\t");
    }
    WriteRaw(text);
    WriteRaw("\n");
    if (!buffered_) {
        buffered_ = true;
        if (OnBuffered)
            OnBuffered();
    }
    return text;
}

void NVLog::Flush() {
    buffered_ = false;
    if (file_ != nullptr)
        (void)std::fflush(file_);
}

void NVLog::WriteRaw(std::string_view text) {
    // Errors of the file layer are ignored: a trace must never stop the program.
    if (!text.empty())
        (void)std::fwrite(text.data(), 1, text.size(), file_);
}

const std::string& NVLog::Stamp() {
    const std::int32_t now = NVString::TimeOfDay();
    const Regional& regional = CurrentRegional();
    if (now != stampTime_ || regional.decimalSeparator != stampDecimal_ ||
        regional.timeSeparator != stampSeparator_) {
        stampTime_ = now;
        stampDecimal_ = regional.decimalSeparator;
        stampSeparator_ = regional.timeSeparator;
        stampText_ = NVString::FormatTimeEx(now, 3, true, stampDecimal_, stampSeparator_, 12);
    }
    return stampText_;
}

} // namespace tessaly
