// Telegrams of the simulated timing device and the sequence it plays.
//
// Plain C++ without Qt or POSIX so that tests and benchmarks can build the
// exact bytes the simulator would send without running the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::sim {

// Time of day in 1/10000 s since midnight.
inline constexpr int kTicksPerSecond = 10000;
inline constexpr int kTicksPerMinute = 60 * kTicksPerSecond;
inline constexpr int kTicksPerHour = 60 * kTicksPerMinute;
inline constexpr int kTicksPerDay = 24 * kTicksPerHour;

// A backup telegram is this many characters, then a carriage return.
inline constexpr std::size_t kBackupLength = 26;
inline constexpr int kLastStartNumber = 9999;

// One stored impulse.
struct Impulse {
    char info = ' ';
    char mode = ' ';
    int startNumber = 1; // 0 to 9999
    int channel = 0;     // 0 to 9
    int time = 0;        // 1/10000 s since midnight, below 24 hours

    bool operator==(const Impulse&) const = default;
};

// "hh:mm:ss.ffff" with `decimals` (0 to 4) digits after the point, which are
// cut, not rounded. Throws std::out_of_range for a time outside the day.
std::string FormatTimeOfDay(int ticks, int decimals = 4);

// The backup telegram of one impulse: 26 characters and a carriage return.
//   0 Info, 1-4 start number with leading zeros, 5-6 blanks, 7 channel digit,
//   8 Mode, 9 blank, 10-22 hh:mm:ss.ffff, 23 blank, 24-25 "00", then CR.
// Throws std::out_of_range for a field that cannot be written in its place
// (Info and Mode must lie between the blank and "z", as the receiver demands).
std::string BackupTelegram(const Impulse& impulse);

enum class DisplayLayout {
    Address, // a board address letter first
    Plain,   // the same without the letter
};

struct DisplayFields {
    char address = 'A'; // "A" to "L"; unused in the plain layout
    char mode = ' ';
    int startNumber = 0; // 0 to 999
    int time = 0;        // 1/10000 s; the board shows thousandths
    int place = -1;      // 0 to 99 adds a two-digit place, -1 leaves it out
};

// A display-board telegram, then a carriage return:
//   address layout: 0 letter, 1-3 start number, 4 mode, 5-8 blanks,
//                   9-20 hh:mm:ss.fff, 21-22 place (optional);
//   plain layout:   the same one offset earlier, without the letter.
// 21 or 23 characters with the address, 20 or 22 without.
// Throws std::out_of_range for a field that cannot be written in its place.
std::string DisplayTelegram(const DisplayFields& fields, DisplayLayout layout);

// Small, fast random numbers that come out the same on every platform and
// standard library (the distributions of <random> do not), so that a seed
// always replays the same run.
class Random {
public:
    // Independent sequences for the same seed: one per `stream`.
    explicit Random(std::uint64_t seed, std::uint64_t stream = 0);
    std::uint64_t Next();
    // Uniform in [0, bound); bound must be positive.
    std::uint64_t Below(std::uint64_t bound);

private:
    std::uint64_t state_;
};

// The ways a telegram gets damaged on the line. Each one leaves no backup
// line behind for a receiver that takes printable lines of 23 to 30
// characters with the time of day whole, and each one ends in a carriage
// return, so the next telegram starts clean.
enum class DamageKind {
    HighByte, // one byte that is no printable text (DEL, or 128 or more) replaces a character
    Short,    // cut inside the time of day: 10 to 19 characters
    Long,     // grown past 30 characters
    CrLfPair, // a carriage return and line feed split it into two short pieces
};
inline constexpr int kDamageKinds = 4;

// A damaged copy of a good backup telegram (26 characters and CR).
std::string Damage(std::string_view good, DamageKind kind, Random& random);

struct GeneratorOptions {
    std::uint64_t count = 100; // impulses; 0 = endless
    int firstNumber = 1;       // 1 to 9999; after 9999 numbering goes on at 1
    std::vector<int> channels{0, 1};
    bool randomChannels = false; // else the channels are taken in turn
    int startTime = 9 * kTicksPerHour;
    int gapMin = kTicksPerSecond / 2; // ticks between impulses, drawn
    int gapMax = 3 * kTicksPerSecond; // uniformly from [gapMin, gapMax]
    std::uint64_t seed = 1;
    std::uint32_t damagePerMillion = 0; // share of damaged backup telegrams
    bool display = false;               // a display telegram after every backup telegram
    char info = ' ';
    char mode = ' ';
};

enum class TelegramKind { Backup, Damaged, Display };

struct Telegram {
    TelegramKind kind = TelegramKind::Backup;
    std::uint64_t index = 0;                  // number of the impulse from 0
    Impulse impulse;                          // the impulse the telegram tells of
    DamageKind damage = DamageKind::HighByte; // only for Damaged
    std::string bytes;
};

// Plays the stored impulses in order. Per impulse it yields the backup
// telegram (or, for the chosen share, a damaged copy of it), then with
// `display` a display telegram of the same impulse. The impulses themselves
// (numbers, channels, times) depend only on the seed and the impulse options:
// damage and display telegrams never change them.
//
// Times of day: the first impulse comes at the start time, every further one a
// gap later. Past midnight the day starts over; a time that falls on midnight
// itself is written as 00:00:00.0001, since a time of 0 is no valid record.
//
// Display telegrams rotate through their four forms by impulse number i:
// address layout for even i, plain for odd; with a place when i / 2 is odd.
// The board address is "A" for channel 0 up to "J" for channel 9, the start
// number is the last three digits, the place 1 + i mod 99.
class Generator {
public:
    explicit Generator(GeneratorOptions options);

    // True once `count` impulses have been played in full (never for count 0).
    bool Done() const;
    Telegram Next();

    const GeneratorOptions& Options() const { return options_; }

private:
    Impulse MakeImpulse();

    GeneratorOptions options_;
    Random gaps_;
    Random channels_;
    Random damage_;
    std::uint64_t index_ = 0; // impulses begun
    std::uint64_t clock_ = 0; // time of day of the next impulse
    int number_ = 1;
    bool displayPending_ = false;
    Impulse current_;
};

// Display fields of impulse number `index`, following the rotation above.
DisplayFields DisplayFor(const Impulse& impulse, std::uint64_t index, DisplayLayout* layout);

} // namespace tessaly::sim
