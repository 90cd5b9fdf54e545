/*
 * Builds the bytes the simulator sends: fixed-width backup telegrams, shorter display-board
 * telegrams and damaged variants of backup telegrams. Generator drives the sequence. Each Next
 * call either returns the pending display telegram of the previous impulse, or makes a new
 * impulse, formats it and maybe damages it. Gaps, channel picks and damage each draw from their
 * own Random stream of the same seed, so switching damage or random channels on leaves the gaps
 * unchanged. The formatting functions check their ranges and throw rather than produce a malformed
 * telegram.
 */
#include "sim/telegram.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace tessaly::sim {
namespace {

// The receiver takes bytes from the blank to "z" only.
bool Printable(char c) {
    return c >= ' ' && c <= 'z';
}

// Fills right to left and keeps only the lowest `digits` digits: 7 with 4 digits gives "0007",
// 12345 with 4 gives "2345". The buffer holds at most 10 digits, and a negative value would not
// give digits.
void AppendDigits(std::string& out, int value, int digits) {
    std::array<char, 10> text{};
    for (int i = digits - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(text.data(), static_cast<std::size_t>(digits));
}

// A bijective 64-bit mix in which xor-shifts and multiplications spread every input bit over the
// output.
std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

} // namespace

// A shorter fraction truncates rather than rounds: with 3 decimals a four-digit fraction of 1239
// is written as ".123". With 0 decimals no point is written.
std::string FormatTimeOfDay(int ticks, int decimals) {
    if (ticks < 0 || ticks >= kTicksPerDay) {
        throw std::out_of_range("time of day outside 00:00:00 to 23:59:59.9999");
    }
    if (decimals < 0 || decimals > 4) {
        throw std::out_of_range("a time of day has at most four decimals");
    }
    std::string out;
    out.reserve(13);
    AppendDigits(out, ticks / kTicksPerHour, 2);
    out += ':';
    AppendDigits(out, ticks / kTicksPerMinute % 60, 2);
    out += ':';
    AppendDigits(out, ticks / kTicksPerSecond % 60, 2);
    if (decimals > 0) {
        int fraction = ticks % kTicksPerSecond;
        for (int i = decimals; i < 4; ++i) {
            fraction /= 10;
        }
        out += '.';
        AppendDigits(out, fraction, decimals);
    }
    return out;
}

// The layout is Info, four-digit number, two blanks, channel digit, Mode, blank, 13-character
// time, " 00", then CR. That is 1+4+2+1+1+1+13+3 = 26 characters plus the CR, the length Damage
// insists on.
std::string BackupTelegram(const Impulse& impulse) {
    if (impulse.startNumber < 0 || impulse.startNumber > kLastStartNumber) {
        throw std::out_of_range("start number outside 0 to 9999");
    }
    if (impulse.channel < 0 || impulse.channel > 9) {
        throw std::out_of_range("channel outside 0 to 9");
    }
    if (!Printable(impulse.info) || !Printable(impulse.mode)) {
        throw std::out_of_range("Info and Mode must lie between the blank and \"z\"");
    }
    std::string out;
    out.reserve(kBackupLength + 1);
    out += impulse.info;
    AppendDigits(out, impulse.startNumber, 4);
    out += "  ";
    out += static_cast<char>('0' + impulse.channel);
    out += impulse.mode;
    out += ' ';
    out += FormatTimeOfDay(impulse.time, 4);
    out += " 00\r";
    return out;
}

// The layout is an optional address letter, three-digit number, Mode, four blanks, 12-character
// time with thousandths, an optional two-digit place, then CR: 20 characters bare and 23 with both
// extras. A place of -1 means no place. The address is checked only in the Address layout.
std::string DisplayTelegram(const DisplayFields& fields, DisplayLayout layout) {
    if (fields.startNumber < 0 || fields.startNumber > 999) {
        throw std::out_of_range("display start number outside 0 to 999");
    }
    if (fields.place < -1 || fields.place > 99) {
        throw std::out_of_range("place outside 0 to 99");
    }
    if (!Printable(fields.mode)) {
        throw std::out_of_range("Mode must lie between the blank and \"z\"");
    }
    std::string out;
    out.reserve(24);
    if (layout == DisplayLayout::Address) {
        if (fields.address < 'A' || fields.address > 'L') {
            throw std::out_of_range("board address outside A to L");
        }
        out += fields.address;
    }
    AppendDigits(out, fields.startNumber, 3);
    out += fields.mode;
    out += "    ";
    out += FormatTimeOfDay(fields.time, 3);
    if (fields.place >= 0) {
        AppendDigits(out, fields.place, 2);
    }
    out += '\r';
    return out;
}

// The starting state depends on both seed and stream, so Generator's streams 1, 2 and 3 of one
// seed start from different states.
Random::Random(std::uint64_t seed, std::uint64_t stream) : state_(Mix(seed + Mix(stream + 1))) {}

// Each call adds a fixed odd step to the state and returns its mix, so the nth value depends only
// on the start state and n.
std::uint64_t Random::Next() {
    state_ += kGolden;
    return Mix(state_);
}

// bound must be nonzero. Callers pass constants or the channel count, and the constructor refuses
// an empty channel list.
std::uint64_t Random::Below(std::uint64_t bound) {
    // The modulo bias is below 1e-10 for the small bounds used here.
    return Next() % bound;
}

// Accepts only what BackupTelegram produces, 26 characters plus CR. Every kind returns text ending
// in CR.
std::string Damage(std::string_view good, DamageKind kind, Random& random) {
    if (good.size() != kBackupLength + 1 || good.back() != '\r') {
        throw std::invalid_argument("only a whole backup telegram can be damaged");
    }
    const std::string_view body = good.substr(0, kBackupLength);
    std::string out;
    switch (kind) {
    case DamageKind::HighByte: {
        // Bytes no line of text holds, from offset 6 on: a receiver refuses
        // the line, and what follows a byte that breaks it is too short to
        // pass as a line of its own.
        static constexpr std::array<unsigned char, 4> kBad{0x7F, 0x80, 0xA7, 0xFF};
        out = std::string(good);
        // The offset runs from 6 to the last body character, so the Info, start number and blanks
        // stay intact and the final CR is never replaced.
        const std::size_t at = 6 + random.Below(kBackupLength - 6);
        out[at] = static_cast<char>(kBad[random.Below(kBad.size())]);
        break;
    }
    case DamageKind::Short: {
        // 10 to 19 characters: cut inside the time of day. (From 23 on the
        // time is whole and the line a record; 20 to 23 would pass as a
        // display telegram.)
        static constexpr std::array<std::size_t, 10> kLengths{10, 11, 12, 13, 14,
                                                              15, 16, 17, 18, 19};
        // Keeps the first 10 to 19 characters and puts the CR back.
        out = std::string(body.substr(0, kLengths[random.Below(kLengths.size())]));
        out += '\r';
        break;
    }
    case DamageKind::Long: {
        // 31 to 40 characters: longer than any backup line.
        out = std::string(body);
        // Adds 5 to 14 digits cycling "0123456789" to the 26-character body.
        const std::size_t extra = 5 + random.Below(10);
        for (std::size_t i = 0; i < extra; ++i) {
            out += static_cast<char>('0' + i % 10);
        }
        out += '\r';
        break;
    }
    case DamageKind::CrLfPair: {
        // Both pieces 7 to 19 characters.
        const std::size_t at = 7 + random.Below(13);
        out = std::string(body.substr(0, at));
        out += "\r\n";
        out += body.substr(at);
        out += '\r';
        break;
    }
    }
    return out;
}

// Layout alternates with index, and a place appears when index/2 is odd. Indices 0 to 3 give
// Address without place, Plain without place, Address with place 3, and Plain with place 4, then
// the cycle repeats. Channel 0 to 9 maps to A to J, and the start number keeps its last three
// digits: 1234 becomes 234.
DisplayFields DisplayFor(const Impulse& impulse, std::uint64_t index, DisplayLayout* layout) {
    if (layout != nullptr) {
        *layout = index % 2 == 0 ? DisplayLayout::Address : DisplayLayout::Plain;
    }
    DisplayFields fields;
    fields.address = static_cast<char>('A' + impulse.channel);
    fields.startNumber = impulse.startNumber % 1000;
    fields.mode = impulse.mode;
    fields.time = impulse.time;
    fields.place = (index / 2) % 2 == 1 ? static_cast<int>(1 + index % 99) : -1;
    return fields;
}

Generator::Generator(GeneratorOptions options)
    : options_(std::move(options)), gaps_(options_.seed, 1), channels_(options_.seed, 2),
      damage_(options_.seed, 3), clock_(static_cast<std::uint64_t>(options_.startTime)),
      number_(options_.firstNumber) {
    if (options_.channels.empty()) {
        throw std::invalid_argument("no channel to play");
    }
    for (const int channel : options_.channels) {
        if (channel < 0 || channel > 9) {
            throw std::out_of_range("channel outside 0 to 9");
        }
    }
    if (options_.firstNumber < 1 || options_.firstNumber > kLastStartNumber) {
        throw std::out_of_range("first start number outside 1 to 9999");
    }
    if (options_.startTime < 0 || options_.startTime >= kTicksPerDay) {
        throw std::out_of_range("start time outside the day");
    }
    if (options_.gapMin < 0 || options_.gapMax < options_.gapMin) {
        throw std::out_of_range("gaps must satisfy 0 <= minimum <= maximum");
    }
    if (options_.damagePerMillion > 1000000) {
        throw std::out_of_range("damage share above 100 %");
    }
    if (!Printable(options_.info) || !Printable(options_.mode)) {
        throw std::out_of_range("Info and Mode must lie between the blank and \"z\"");
    }
}

bool Generator::Done() const {
    // A count of 0 never finishes. Otherwise the run ends after count impulses and, with display
    // on, after the display telegram of the last one.
    return options_.count != 0 && index_ >= options_.count && !displayPending_;
}

Impulse Generator::MakeImpulse() {
    Impulse impulse;
    impulse.info = options_.info;
    impulse.mode = options_.mode;
    impulse.startNumber = number_;
    // After the last start number the numbers wrap to 1, not 0.
    number_ = number_ == kLastStartNumber ? 1 : number_ + 1;

    const std::size_t channelCount = options_.channels.size();
    // Without random picks, impulse i uses channels[i % n], taking the list in turn.
    const std::size_t pick = options_.randomChannels
                                 ? static_cast<std::size_t>(channels_.Below(channelCount))
                                 : static_cast<std::size_t>(index_ % channelCount);
    impulse.channel = options_.channels[pick];

    // Midnight is written as one tick past it, so no telegram shows a time of zero. The next gap
    // is gapMin + Below(span), both ends included: gaps of 5000 to 30000 ticks draw from 30000 -
    // 5000 + 1 values.
    const int time = static_cast<int>(clock_ % kTicksPerDay);
    impulse.time = time == 0 ? 1 : time;
    const auto span = static_cast<std::uint64_t>(options_.gapMax - options_.gapMin) + 1;
    clock_ += static_cast<std::uint64_t>(options_.gapMin) + gaps_.Below(span);
    // Only the time of day matters; keep the clock from growing without end.
    clock_ %= kTicksPerDay;
    return impulse;
}

Telegram Generator::Next() {
    Telegram telegram;
    // index_ was already advanced past the backup telegram, so index_ - 1 ties this display
    // telegram to the same impulse and picks its form.
    if (displayPending_) {
        displayPending_ = false;
        DisplayLayout layout = DisplayLayout::Address;
        const DisplayFields fields = DisplayFor(current_, index_ - 1, &layout);
        telegram.kind = TelegramKind::Display;
        telegram.index = index_ - 1;
        telegram.impulse = current_;
        telegram.bytes = DisplayTelegram(fields, layout);
        return telegram;
    }
    current_ = MakeImpulse();
    telegram.index = index_;
    telegram.impulse = current_;
    telegram.bytes = BackupTelegram(current_);
    // Damage draws from a sequence of its own, so the impulses stay the same
    // whatever the share.
    if (damage_.Below(1000000) < options_.damagePerMillion) {
        const auto kind = static_cast<DamageKind>(damage_.Below(kDamageKinds));
        telegram.kind = TelegramKind::Damaged;
        telegram.damage = kind;
        telegram.bytes = Damage(telegram.bytes, kind, damage_);
    }
    ++index_;
    // Set after every backup telegram, damaged or not, so display mode alternates backup and
    // display telegrams.
    displayPending_ = options_.display;
    return telegram;
}

} // namespace tessaly::sim
