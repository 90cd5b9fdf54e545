// kivo-sim: plays the backup output of a Kivo timing device over a serial
// line, for the demo, the end-to-end tests and the benchmarks. See --help.
#include "sim/line.h"
#include "sim/options.h"
#include "sim/pacer.h"
#include "sim/telegram.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace {

using namespace tessaly::sim;

// Tallies telegrams written whole, by kind. A telegram whose Write did not return Done is never
// counted.
struct Counts {
    unsigned long long good = 0;
    unsigned long long damaged = 0;
    unsigned long long display = 0;
};

// Good plus damaged are backup telegrams. Display telegrams are reported apart, and only when the
// display option is on.
void PrintSummary(const Counts& counts, bool display) {
    std::fprintf(stderr, "kivo-sim: sent %llu telegrams (%llu good, %llu damaged)",
                 counts.good + counts.damaged, counts.good, counts.damaged);
    if (display) {
        std::fprintf(stderr, " and %llu display telegrams", counts.display);
    }
    std::fprintf(stderr, "\n");
}

int Run(const Options& options) {
    Generator generator(options.generator);

    // Handlers are installed before the line opens and signals are held right after. A signal
    // arriving while the line opens therefore only sets the flag, and the !line branch below
    // treats that as a stop with status 0 rather than an error.
    InstallSignalHandlers();
    std::string error;
    std::unique_ptr<Line> line;
    switch (options.output) {
    case Output::Pty:
        line = Line::OpenPty(error);
        break;
    case Output::Device:
        line = Line::OpenDevice(options.device, options.baud, error);
        break;
    case Output::Stdout:
        line = Line::OpenStdout();
        break;
    }
    HoldSignals();
    const bool display = options.generator.display;
    Counts counts;
    if (!line) {
        if (StopRequested()) {
            PrintSummary(counts, display);
            return 0;
        }
        std::fprintf(stderr, "kivo-sim: %s\n", error.c_str());
        return 1;
    }
    // The pseudo-terminal's path goes out first so a reader learns what to open. The flush matters
    // because stdout may be a pipe that would otherwise buffer it.
    if (options.output == Output::Pty) {
        std::printf("%s\n", line->Path().c_str());
        std::fflush(stdout);
    }

    // Starts as Stopped so that a reader wait ended by a signal skips writing and still exits 0.
    WriteResult result = WriteResult::Stopped;
    if (options.output != Output::Pty || !options.waitForReader || line->WaitForReader()) {
        std::optional<Pacer> pacer;
        // A baud of 0 (set by --unpaced) means no Pacer, and Write gets nullptr.
        if (options.baud != 0) {
            pacer.emplace(options.baud);
            pacer->Start(Pacer::Clock::now());
        }
        result = WriteResult::Done;
        // With a count of 0, Done never turns true, so the loop ends only on a signal, a vanished
        // reader or a failed write.
        while (!generator.Done()) {
            if (StopRequested()) {
                result = WriteResult::Stopped;
                break;
            }
            const Telegram telegram = generator.Next();
            result = line->Write(telegram.bytes, pacer ? &*pacer : nullptr);
            if (result != WriteResult::Done) {
                break;
            }
            switch (telegram.kind) {
            case TelegramKind::Backup:
                ++counts.good;
                break;
            case TelegramKind::Damaged:
                ++counts.damaged;
                break;
            case TelegramKind::Display:
                ++counts.display;
                break;
            }
        }
        // Finish runs only after every telegram was written. On Stopped or ReaderGone the line is
        // closed at once.
        if (result == WriteResult::Done) {
            line->Finish(options.linger);
        }
    }
    const bool failed = result == WriteResult::Failed;
    if (failed) {
        std::fprintf(stderr, "kivo-sim: %s\n", line->Error().c_str());
    }
    line.reset();
    PrintSummary(counts, display);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // Parse errors exit 2 and help exits 0 without opening a line. Exceptions from Run, such as
    // the Generator's range checks, also exit 2.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = ParseCommandLine(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "kivo-sim: %s\nTry 'kivo-sim --help'.\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    try {
        return Run(parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo-sim: %s\n", e.what());
        return 2;
    }
}
