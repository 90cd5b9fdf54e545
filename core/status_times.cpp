#include "core/status_times.h"

#include "core/kivo/record_parser.h"
#include "tools/regional.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tessaly {

namespace {

void RemoveAll(std::string& text, std::string_view what) {
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
}

// Characters `from` to `to` (1-based, inclusive) as a decimal integer: leading
// blanks allowed, a sign accepted, anything else (or nothing) gives 0.
int Field(const std::string& text, std::size_t from, std::size_t to) {
    if (from < 1 || from > text.size())
        return 0;
    int value = 0;
    return ReadSignedDecimal(std::string_view(text).substr(from - 1, to - from + 1), value) ? value
                                                                                            : 0;
}

struct Layout {
    std::size_t h1, h2, m1, m2, s1, s2; // 0: the field is absent
};

// Where hours, minutes and seconds stand, by the separator's position p.
constexpr Layout kLayouts[10] = {
    {0, 0, 0, 0, 0, 0}, // p = 0 is not used
    {0, 0, 0, 0, 0, 0}, // p = 1
    {0, 0, 0, 0, 1, 1}, // p = 2
    {0, 0, 0, 0, 1, 2}, // p = 3
    {0, 0, 0, 0, 2, 3}, // p = 4
    {0, 0, 1, 1, 3, 4}, // p = 5
    {0, 0, 1, 2, 4, 5}, // p = 6
    {0, 0, 2, 3, 5, 6}, // p = 7
    {1, 1, 3, 4, 6, 7}, // p = 8
    {1, 2, 4, 5, 7, 8}, // p = 9
};

} // namespace

int StatusTimeValue(std::string_view panelText) {
    std::string text(panelText);
    RemoveAll(text, "'");
    RemoveAll(text, " AM");
    RemoveAll(text, " PM");
    const std::string& ds = CurrentRegional().decimalSeparator;
    const auto found = text.find(ds);
    if (found == std::string::npos)
        return 0;
    const std::size_t p = found + 1;
    if (p >= 10)
        return 0;
    const Layout& l = kLayouts[p];
    const std::int64_t value = std::int64_t{Field(text, l.h1, l.h2)} * 36000000 +
                               std::int64_t{Field(text, l.m1, l.m2)} * 600000 +
                               std::int64_t{Field(text, l.s1, l.s2)} * 10000 +
                               Field(text, p + ds.size(), p + ds.size() + 3);
    return static_cast<int>(value);
}

int StatusTimeDifference(std::string_view start, std::string_view stop) {
    const std::int64_t d = std::int64_t{StatusTimeValue(start)} - StatusTimeValue(stop);
    return static_cast<int>(d < 0 ? -d : d);
}

} // namespace tessaly
