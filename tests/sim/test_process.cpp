// kivo-sim as a process: what a reader of its pseudo-terminal, its standard
// output or its output file receives, and how it ends.
#include "sim/options.h"
#include "sim/telegram.h"
#include "tests/sim/serial_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Handed to posix_spawn so the simulator inherits the test's environment.
extern char** environ;

namespace tessaly::sim {
namespace {

using testing::ReceivedBackup;
using testing::SerialAssembler;
using Clock = std::chrono::steady_clock;

// Generous: only a broken simulator comes near it.
constexpr auto kPatience = std::chrono::seconds(30);

// Clamped at zero because poll waits without limit on a negative timeout, so a passed deadline
// becomes an immediate check.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Reads what is there within the deadline: the bytes, or empty at the end of
// the data (EOF, or EIO once a pseudo-terminal's other side has closed).
enum class ReadEnd { Data, End, Timeout };
// Only a poll result of 0 is a timeout. Any readiness, a hang-up included, goes on to read, where
// 0 bytes or an error such as EIO becomes End.
ReadEnd ReadSome(int fd, std::string& into, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready == 0) {
        return ReadEnd::Timeout;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return ReadEnd::Data;
    }
    // An interrupted or not-yet-ready read appends nothing but counts as Data, so the callers'
    // loops try again until the deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return ReadEnd::Data;
    }
    return ReadEnd::End;
}

class SimProcess {
public:
    // Starts KIVO_SIM_PATH with stdin from /dev/null, and stdout and stderr on two pipes whose
    // read ends the test keeps. On a failure, ADD_FAILURE is recorded and pid_ stays -1, so
    // Started reports false and the destructor kills nothing.
    explicit SimProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        // O_CLOEXEC keeps these pipe ends out of the child except through the dup2 actions, which
        // leave plain copies on descriptors 1 and 2.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // argv[0] is the program path. The strings stay alive in all until posix_spawn returns,
        // and argv must end with a null pointer.
        std::vector<std::string> all{KIVO_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(all.size() + 1);
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, KIVO_SIM_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // The parent's write ends are closed above, so reads see end of file once the child, the
        // only remaining writer, exits.
        out_ = out[0];
        err_ = err[0];
        // posix_spawn returns the error number instead of setting errno.
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << KIVO_SIM_PATH << ": " << std::strerror(rc);
            pid_ = -1;
        }
    }

    // Kills and reaps a simulator that is still running, as after a failed assertion, so no
    // process or zombie outlives the test.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {out_, err_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // False when the pipes or the spawn failed.
    bool Started() const { return pid_ > 0; }
    int Stdout() const { return out_; }

    // Lets a test close the reading side of the simulator's standard output while the simulator
    // still writes.
    void CloseStdout() {
        ::close(out_);
        out_ = -1;
    }

    // Reads until a newline arrives, the stream ends or kPatience passes; bytes after the newline
    // stay in stdout_. Without a newline, the whole buffer is returned.
    std::string FirstLine() {
        const auto deadline = Clock::now() + kPatience;
        while (stdout_.find('\n') == std::string::npos) {
            if (ReadSome(out_, stdout_, deadline) != ReadEnd::Data) {
                break;
            }
        }
        return stdout_.substr(0, stdout_.find('\n'));
    }

    void Signal(int signal) const { ::kill(pid_, signal); }

    // Waits for the end; the exit status, or -1 for anything else. Collects
    // standard error on the way (it is small).
    int Wait() {
        // Standard error is drained to its end first. That end comes when the child exits, and
        // draining keeps the child from blocking on a full pipe.
        const auto deadline = Clock::now() + kPatience;
        while (ReadSome(err_, stderr_, deadline) == ReadEnd::Data) {
        }
        int status = 0;
        // Polls waitpid without blocking, every 2 ms, until the deadline. Clearing pid_ tells the
        // destructor there is nothing left to kill.
        while (Clock::now() < deadline) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                // A death by signal gives -1 rather than an exit status.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(2000);
        }
        ADD_FAILURE() << "kivo-sim did not end";
        return -1;
    }

    const std::string& Stderr() const { return stderr_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string stdout_;
    std::string stderr_;
};

// The counts from the simulator's closing line on standard error; found stays false when no such
// line is there.
struct Summary {
    bool found = false;
    unsigned long long sent = 0, good = 0, damaged = 0, display = 0;
};

// The first match anywhere in the text is taken; the display part is optional and counts 0 when
// absent.
Summary ParseSummary(const std::string& text) {
    static const std::regex line(
        R"(kivo-sim: sent (\d+) telegrams \((\d+) good, (\d+) damaged\)(?: and (\d+) display telegrams)?\n)");
    std::smatch m;
    Summary s;
    if (std::regex_search(text, m, line)) {
        s.found = true;
        s.sent = std::stoull(m[1]);
        s.good = std::stoull(m[2]);
        s.damaged = std::stoull(m[3]);
        s.display = m[4].matched ? std::stoull(m[4]) : 0;
    }
    return s;
}

// What a run with these arguments must deliver, from the same command line.
struct Expected {
    std::vector<Impulse> good;
    std::vector<Telegram> displays;
    std::string bytes;
    unsigned long long damaged = 0;
};

// `telegrams` limits an endless run to its first telegrams of any kind.
Expected Expect(const std::vector<std::string>& args, std::size_t telegrams = 0) {
    // Parses the same arguments and runs a Generator on the result, so the expectation uses the
    // same seed and settings as the process. With telegrams at 0, the loop ends only when the
    // generator is done; otherwise it stops after that many telegrams, damaged and display ones
    // included.
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_EQ(parsed.error, "");
    Generator generator(parsed.options.generator);
    Expected e;
    for (std::size_t n = 0; !generator.Done() && (telegrams == 0 || n < telegrams); ++n) {
        const Telegram t = generator.Next();
        e.bytes += t.bytes;
        switch (t.kind) {
        case TelegramKind::Backup:
            e.good.push_back(t.impulse);
            break;
        case TelegramKind::Damaged:
            ++e.damaged;
            break;
        case TelegramKind::Display:
            e.displays.push_back(t);
            break;
        }
    }
    return e;
}

// The received telegrams are exactly the first ones expected, in order.
void ExpectPrefix(const std::vector<ReceivedBackup>& got, const std::vector<Impulse>& want) {
    ASSERT_LE(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].text, BackupTelegram(want[i])) << "telegram " << i;
        ASSERT_EQ(got[i].startNumber, want[i].startNumber);
        ASSERT_EQ(got[i].channel, want[i].channel);
        ASSERT_EQ(got[i].time, want[i].time);
    }
}

// TMPDIR when it is set, otherwise /tmp.
std::string TempPath(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name;
}

// Binary mode, so the CRs come back exactly as written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal; O_NONBLOCK
// leaves the waiting to ReadSome's poll.
int OpenReader(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

class PtyRun : public ::testing::TestWithParam<std::vector<std::string>> {};

// The reader neither sets the line up nor reads in step: the simulator must
// have made the device raw (or CRs would arrive as LFs), and every telegram
// must arrive, in order, before the simulator closes the device.
TEST_P(PtyRun, DeliversExactlyTheGoodTelegramsInOrder) {
    // The expectation is built first, from the same arguments the process gets.
    std::vector<std::string> args{"--pty"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    const Expected expected = Expect(args);

    SimProcess sim(args);
    ASSERT_TRUE(sim.Started());
    // The simulator's first line on standard output is the device path of its pseudo-terminal.
    const std::string path = sim.FirstLine();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    const int reader = OpenReader(path);
    ASSERT_GE(reader, 0) << path << ": " << std::strerror(errno);

    termios tio{};
    ASSERT_EQ(::tcgetattr(reader, &tio), 0);
    // Flags the simulator must have cleared: ICRNL would turn CR into newline, IXON would consume
    // flow-control bytes, ISTRIP would cut the eighth bit, ICANON would hold input until a line
    // ends, and ECHO would send bytes back.
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);

    std::string received;
    const auto deadline = Clock::now() + kPatience;
    ReadEnd end = ReadEnd::Data;
    // Reads until the simulator closes its side or the deadline passes; only End passes the check
    // below.
    while ((end = ReadSome(reader, received, deadline)) == ReadEnd::Data) {
    }
    ::close(reader);
    EXPECT_EQ(end, ReadEnd::End) << "the device was not closed at the end";

    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    EXPECT_EQ(received, expected.bytes);
    // Decoded by the program's own rules, the stream must yield one backup per good telegram, in
    // order, and the display telegrams byte for byte. Damaged telegrams must yield nothing.
    SerialAssembler receiver;
    receiver.Feed(received);
    ASSERT_EQ(receiver.backups.size(), expected.good.size());
    ExpectPrefix(receiver.backups, expected.good);
    ASSERT_EQ(receiver.displays.size(), expected.displays.size());
    for (std::size_t i = 0; i < expected.displays.size(); ++i) {
        EXPECT_EQ(receiver.displays[i].text, expected.displays[i].bytes);
    }

    const Summary s = ParseSummary(sim.Stderr());
    ASSERT_TRUE(s.found) << sim.Stderr();
    EXPECT_EQ(s.good, expected.good.size());
    EXPECT_EQ(s.damaged, expected.damaged);
    // Damaged telegrams count as sent, while display telegrams are reported separately.
    EXPECT_EQ(s.sent, s.good + s.damaged);
    EXPECT_EQ(s.display, expected.displays.size());
}

// Cases: plain; damaged with displays on random channels; paced with random gaps; and written
// before a reader opens.
INSTANTIATE_TEST_SUITE_P(
    Runs, PtyRun,
    ::testing::Values(
        std::vector<std::string>{"--count", "200", "--unpaced"},
        std::vector<std::string>{"--count", "300", "--unpaced", "--damage", "20", "--display",
                                 "--seed", "7", "--channels", "0,1,2,3", "--random-channels"},
        std::vector<std::string>{"--count", "60", "--baud", "115200", "--gap", "0.01-0.5", "--seed",
                                 "3", "--mode", "M", "--info", "I"},
        // Written before the reader comes: kept for it.
        std::vector<std::string>{"--count", "20", "--unpaced", "--no-wait", "--linger", "10"}));

// A count of 0 never ends on its own, so the simulator must stop once the reader has 30 records
// and closes the device. The simulator may have counted more than were read, so only a prefix is
// compared.
TEST(PtyRun, EndsWhenTheReaderClosesTheDevice) {
    const std::vector<std::string> args{"--pty", "--count", "0", "--baud", "115200"};
    SimProcess sim(args);
    ASSERT_TRUE(sim.Started());
    const int reader = OpenReader(sim.FirstLine());
    ASSERT_GE(reader, 0);
    SerialAssembler receiver;
    const auto deadline = Clock::now() + kPatience;
    while (receiver.backups.size() < 30) {
        std::string piece;
        ASSERT_EQ(ReadSome(reader, piece, deadline), ReadEnd::Data);
        receiver.Feed(piece);
    }
    ::close(reader);

    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    const Summary s = ParseSummary(sim.Stderr());
    ASSERT_TRUE(s.found) << sim.Stderr();
    EXPECT_GE(s.good, receiver.backups.size());
    ExpectPrefix(receiver.backups, Expect(args, s.good).good);
}

// SIGINT before any reader has opened the device must still end with status 0 and a summary of
// nothing sent.
TEST(PtyRun, SigintWhileWaitingForAReaderEndsCleanly) {
    SimProcess sim({"--pty"});
    ASSERT_TRUE(sim.Started());
    ASSERT_NE(sim.FirstLine(), "");
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    EXPECT_NE(sim.Stderr().find("kivo-sim: sent 0 telegrams (0 good, 0 damaged)\n"),
              std::string::npos)
        << sim.Stderr();
}

struct SignalCase {
    int signal;
    std::vector<std::string> args;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << "signal " << c.signal << " with " << ::testing::PrintToString(c.args);
}

class SignalRun : public ::testing::TestWithParam<SignalCase> {};

// A signal in the middle of a run: the summary counts exactly the telegrams
// that went out whole. Unpaced to a reader that keeps up, the simulator never
// has to wait, so the signal must be noticed without a wait to break into.
TEST_P(SignalRun, EndsCleanlyAndCountsWhatWentOutWhole) {
    std::vector<std::string> args{"--stdout", "--count", "0", "--display"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    SimProcess sim(args);
    ASSERT_TRUE(sim.Started());
    SerialAssembler receiver;
    std::string received;
    const auto deadline = Clock::now() + kPatience;
    while (receiver.backups.size() < 20) {
        std::string piece;
        ASSERT_EQ(ReadSome(sim.Stdout(), piece, deadline), ReadEnd::Data);
        receiver.Feed(piece);
        received += piece;
    }
    sim.Signal(GetParam().signal);
    std::string rest;
    while (ReadSome(sim.Stdout(), rest, deadline) == ReadEnd::Data) {
    }
    receiver.Feed(rest);
    received += rest;

    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    const Summary s = ParseSummary(sim.Stderr());
    ASSERT_TRUE(s.found) << sim.Stderr();
    EXPECT_EQ(s.good, receiver.backups.size());
    EXPECT_EQ(s.display, receiver.displays.size());
    // Without --damage, each telegram sent is either a backup or a display telegram.
    const std::size_t sent = s.good + s.display;
    const Expected expected = Expect(args, sent);
    ExpectPrefix(receiver.backups, expected.good);
    // Whatever follows the last whole telegram is the start of the next one.
    const std::size_t whole = expected.bytes.size();
    ASSERT_GE(received.size(), whole);
    EXPECT_EQ(received.substr(0, whole), expected.bytes);
    // The bytes of one more telegram. What arrived past the whole ones must be a leading part of
    // it, which rfind at position 0 tests.
    const std::string after = Expect(args, sent + 1).bytes.substr(whole);
    EXPECT_EQ(after.rfind(received.substr(whole), 0), 0u);
}

// The name joins the signal with whether args starts with --unpaced, for example SigintPaced.
INSTANTIATE_TEST_SUITE_P(Signals, SignalRun,
                         ::testing::Values(SignalCase{SIGINT, {"--baud", "115200"}},
                                           SignalCase{SIGTERM, {"--baud", "115200"}},
                                           SignalCase{SIGINT, {"--unpaced"}},
                                           SignalCase{SIGTERM, {"--unpaced"}}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.signal == SIGINT ? "Sigint"
                                                                            : "Sigterm") +
                                    (info.param.args[0] == "--unpaced" ? "Unpaced" : "Paced");
                         });

// Worked: first number 12 gives 0012 on channel 3 with mode M, and the start 12:34:56.789 is
// written to four places as .7890. A gap of 1 s adds one to the seconds each time. Standard error
// holds only the summary, without a display part.
TEST(StdoutRun, WritesTheTelegramsByteForByte) {
    SimProcess sim({"--stdout", "--unpaced", "--count", "3", "--start", "12:34:56.789", "--gap",
                    "1", "--channels", "3", "--mode", "M", "--first-number", "12"});
    ASSERT_TRUE(sim.Started());
    std::string received;
    const auto deadline = Clock::now() + kPatience;
    while (ReadSome(sim.Stdout(), received, deadline) == ReadEnd::Data) {
    }
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    EXPECT_EQ(received, " 0012  3M 12:34:56.7890 00\r"
                        " 0013  3M 12:34:57.7890 00\r"
                        " 0014  3M 12:34:58.7890 00\r");
    EXPECT_EQ(sim.Stderr(), "kivo-sim: sent 3 telegrams (3 good, 0 damaged)\n");
}

// An endless run to a pipe whose read end is closed after at least 1000 bytes must still exit with
// status 0. At 27 bytes per backup telegram, the good count must cover at least the 1000 bytes
// read.
TEST(StdoutRun, EndsWhenTheReadingSideCloses) {
    SimProcess sim({"--stdout", "--unpaced", "--count", "0"});
    ASSERT_TRUE(sim.Started());
    std::string received;
    const auto deadline = Clock::now() + kPatience;
    while (received.size() < 1000) {
        ASSERT_EQ(ReadSome(sim.Stdout(), received, deadline), ReadEnd::Data);
    }
    sim.CloseStdout();
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    const Summary s = ParseSummary(sim.Stderr());
    ASSERT_TRUE(s.found) << sim.Stderr();
    EXPECT_GE(s.good * 27, 1000u);
}

// The file must equal the expected output exactly, so none of the old x bytes may remain.
TEST(DeviceRun, WritesAFile) {
    const std::string path = TempPath("kivo-sim-out.txt");
    {
        std::ofstream old(path);
        old << std::string(5000, 'x'); // overwritten, not appended to
    }
    const std::vector<std::string> args{"--device", path,       "--unpaced", "--count",
                                        "150",      "--damage", "10",        "--display"};
    SimProcess sim(args);
    ASSERT_TRUE(sim.Started());
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    EXPECT_EQ(ReadFile(path), Expect(args).bytes);
    ::unlink(path.c_str());
}

// A file is always ready for more, so the simulator never waits: the signal
// must be noticed all the same. Without that the run would go on to its end.
TEST(DeviceRun, SignalEndsAWriteThatNeverWaits) {
    const std::string path = TempPath("kivo-sim-endless.txt");
    // A count large enough that the signal is expected to cut the run short.
    const std::vector<std::string> args{"--device", path, "--unpaced", "--count", "2000000"};
    SimProcess sim(args);
    ASSERT_TRUE(sim.Started());
    const auto deadline = Clock::now() + kPatience;
    struct stat info {};
    // Waits until at least 1000 bytes are on disk, so the signal arrives mid-run.
    while ((::stat(path.c_str(), &info) != 0 || info.st_size < 1000) && Clock::now() < deadline) {
        ::usleep(500);
    }
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0) << sim.Stderr();
    const Summary s = ParseSummary(sim.Stderr());
    ASSERT_TRUE(s.found) << sim.Stderr();
    EXPECT_LT(s.good, 2000000u);
    const std::string content = ReadFile(path);
    ::unlink(path.c_str());
    // The whole telegrams the summary counts, regenerated from the same arguments.
    const std::string whole = Expect(args, s.good).bytes;
    ASSERT_GE(content.size(), whole.size());
    EXPECT_EQ(content.substr(0, whole.size()), whole);
    // At most part of one 27-byte telegram may follow the whole ones.
    EXPECT_LT(content.size() - whole.size(), 27u);
}

// --help must print exactly HelpText() to standard output and exit 0. Each bad case must exit
// non-zero with a line on standard error beginning "kivo-sim: "; the device in a missing folder
// parses but cannot be opened.
TEST(CommandLineRun, HelpAndBadArguments) {
    {
        SimProcess sim({"--help"});
        ASSERT_TRUE(sim.Started());
        std::string help;
        const auto deadline = Clock::now() + kPatience;
        while (ReadSome(sim.Stdout(), help, deadline) == ReadEnd::Data) {
        }
        EXPECT_EQ(sim.Wait(), 0);
        EXPECT_EQ(help, HelpText());
    }
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--count", "x"}, std::vector<std::string>{"--nonsense"},
          std::vector<std::string>{"--device", "/nonexistent-dir/out"}}) {
        SimProcess sim(bad);
        ASSERT_TRUE(sim.Started());
        const int status = sim.Wait();
        EXPECT_NE(status, 0) << bad[0];
        EXPECT_EQ(sim.Stderr().rfind("kivo-sim: ", 0), 0u) << sim.Stderr();
    }
}

} // namespace
} // namespace tessaly::sim
