// The line layout of a language file: one table per window. A new control
// needs a new line in a fixed place, which shifts every later slice; the
// shipped files in lang/ follow these tables line by line.
#include "app/language_tables.h"
#include "app/language_widgets.h"

#include <array>
#include <string_view>

namespace tessaly {

namespace {

using P = LangProp;

// A row bound to one file line, which gives the text for that object and property.
constexpr LanguageRow Line(int line, std::string_view object, LangProp prop, int arg = 0) {
    return {line, object, prop, arg};
}
// A row that reads no line (kNoLine): an action on the control, done at its place in the sequence.
constexpr LanguageRow Act(std::string_view object, LangProp prop, int arg = 0) {
    return {kNoLine, object, prop, arg};
}

// Rows are added in order; each row that reads a line takes the next index.
template <std::size_t N> struct Rows {
    // N is the exact row count; the static_asserts after each table check that every slot got
    // filled.
    std::array<LanguageRow, N> rows{};
    std::size_t count = 0;
    // The file line the next line() takes; act() leaves it unchanged, so actions never shift the
    // layout.
    int next = 0;

    constexpr explicit Rows(int first) : next(first) {}
    constexpr void line(std::string_view object, LangProp prop, int arg = 0) {
        rows[count++] = Line(next++, object, prop, arg);
    }
    constexpr void act(std::string_view object, LangProp prop, int arg = 0) {
        rows[count++] = Act(object, prop, arg);
    }
    // Two consecutive lines, the caption before the hint.
    constexpr void captionAndHint(std::string_view object) {
        line(object, P::Caption);
        line(object, P::Hint);
    }
};

constexpr std::string_view kPanels[] = {"Panel0", "Panel1", "Panel2", "Panel3",
                                        "Panel4", "Panel5", "Panel6", "Panel7"};

// Main window, lines 0 to 90.
constexpr auto kForm1 = [] {
    // 93 rows: 91 lines (50 messages, hint, caption, 8 panels, 2 status bar, 2 Backup, 24 menu, 3
    // filters) plus 2 actions.
    Rows<93> r(0);
    for (int i = 0; i < 50; ++i)
        r.line("", P::Message, i);
    r.line("", P::Hint);
    r.line("", P::Caption);
    for (std::string_view panel : kPanels)
        r.line(panel, P::Caption); // the status bar's panel texts
    r.line("StatusBar1", P::SimpleText);
    r.line("StatusBar1", P::Hint);
    r.act("StatusBar1", P::CopyCharSet);
    r.line("Backup", P::SheetName, 1);
    r.line("Backup", P::Hint);
    r.act("Backup", P::CopyCharSet);
    // The menu depth-first: each menu, then its five items.
    for (std::string_view item :
         {"File1", "ClearTable1", "open1", "Save1", "Saveas", "Exit1", "Options1", "Interface1",
          "TimeSetup1", "ColumnSetup1", "Autosave1", "Language1"})
        r.captionAndHint(item);
    r.line("OpenDialog1", P::Filter);
    r.line("SaveDialog1", P::Filter);
    r.line("OpenLanguageDlg", P::Filter);
    return r;
}();
// Adding or removing a line without changing N and the next table's start fails to compile here.
static_assert(kForm1.count == kForm1.rows.size() && kForm1.next == 91);

// Interface dialog, lines 91 to 108.
constexpr auto kInterface = [] {
    // 21 rows: 18 lines (hint, caption, ComPortCB hint, 9 baud items, BaudCB text and hint, OK and
    // Cancel) plus 3 actions.
    Rows<21> r(91);
    r.line("", P::Hint);
    r.line("", P::Caption);
    r.line("ComPortCB", P::Hint);
    // setCurrentIndex(-1) leaves no item selected; the file supplies no items for this list.
    r.act("ComPortCB", P::Select, -1); // its items are the window's own
    // Cleared before the nine items are added, so a second load replaces the items instead of
    // appending to them.
    r.act("BaudCB", P::ClearItems);
    // Nine items, one for each of TInterface::kBaudRates in the same order.
    for (int i = 0; i < 9; ++i)
        r.line("BaudCB", P::Item);
    r.line("BaudCB", P::Text);
    r.line("BaudCB", P::Hint);
    // Item 3, which is TInterface::kDefaultBaudItem.
    r.act("BaudCB", P::Select, 3);
    r.captionAndHint("OK");
    r.captionAndHint("Cancel");
    return r;
}();
static_assert(kInterface.count == kInterface.rows.size() && kInterface.next == 109);

// Time setup dialog, lines 109 to 141.
constexpr auto kTimeSetup = [] {
    // 37 rows: 33 lines (hint, caption, 12 per list for two lists, TimeEdit 2, Ok 2, Cancel 2,
    // TimeEditUD 1) plus 4 actions.
    Rows<37> r(109);
    r.line("", P::Hint);
    r.line("", P::Caption);
    for (std::string_view list : {"CorrespondingTimeCB", "ChannelCB"}) {
        // Each list is emptied, refilled with ten items, then set to its first item.
        r.act(list, P::ClearItems);
        for (int i = 0; i < 10; ++i)
            r.line(list, P::Item);
        r.line(list, P::Text);
        r.line(list, P::Hint);
        r.act(list, P::Select, 0);
    }
    r.line("TimeEdit", P::Text);
    r.line("TimeEdit", P::Hint);
    r.captionAndHint("Ok");
    r.captionAndHint("Cancel");
    r.line("TimeEditUD", P::Hint);
    return r;
}();
static_assert(kTimeSetup.count == kTimeSetup.rows.size() && kTimeSetup.next == 142);

// Column setup dialog, lines 142 to 195.
constexpr auto kTableSetup = [] {
    // 64 rows: 54 lines plus 10 Select actions, one for each C<n>CB list.
    Rows<64> r(142);
    // Indices 0 and 1 of the two-entry message table that the column setup dialog passes.
    r.line("", P::Message, 0);
    r.line("", P::Message, 1);
    r.line("", P::Hint);
    r.line("", P::Caption);
    r.captionAndHint("Channel0L");
    r.captionAndHint("Label2");
    for (std::string_view label : {"Channel1L", "Channel2L", "Channel3L", "Channel4L", "Channel5L",
                                   "Channel6L", "Channel7L", "Channel8L", "Channel9L"})
        r.captionAndHint(label);
    for (std::string_view list :
         {"C0CB", "C1CB", "C2CB", "C3CB", "C4CB", "C5CB", "C6CB", "C7CB", "C8CB", "C9CB"}) {
        r.line(list, P::Hint);
        r.act(list, P::Select, -1);
    }
    r.captionAndHint("Ok");
    r.captionAndHint("Cancel");
    r.captionAndHint("SendValuesGB");
    r.captionAndHint("UDPPortL");
    r.captionAndHint("ColL");
    r.captionAndHint("SendValuesCB");
    r.line("UDPPortE", P::Text);
    r.line("UDPPortE", P::Hint);
    r.line("UDPPortUD", P::Hint);
    r.line("ColE", P::Text);
    r.line("ColE", P::Hint);
    r.line("ColUD", P::Hint);
    return r;
}();
// This ties kLanguageFileLines to the end of the last slice, 196.
static_assert(kTableSetup.count == kTableSetup.rows.size() &&
              kTableSetup.next == kLanguageFileLines);

} // namespace

const LanguageSlice& Form1Language() {
    // Built once, on the first call; it covers lines [0, 91).
    static const LanguageSlice slice{0, 91, kForm1.rows};
    return slice;
}

const LanguageSlice& InterfaceLanguage() {
    static const LanguageSlice slice{91, 109, kInterface.rows};
    return slice;
}

const LanguageSlice& TimeSetupLanguage() {
    static const LanguageSlice slice{109, 142, kTimeSetup.rows};
    return slice;
}

const LanguageSlice& TableSetupLanguage() {
    static const LanguageSlice slice{142, kLanguageFileLines, kTableSetup.rows};
    return slice;
}

int LoadLanguageInterface(QWidget& Form, std::span<std::string> Messages,
                          const std::string& FileName) {
    // These three tables hold no SheetName or Filter rows, so the call passes no hooks, and the
    // window caption takes the plain window branch.
    return LoadLanguage(Form, Messages, FileName, InterfaceLanguage());
}

int LoadLanguageTimeSetup(QWidget& Form, std::span<std::string> Messages,
                          const std::string& FileName) {
    return LoadLanguage(Form, Messages, FileName, TimeSetupLanguage());
}

int LoadLanguageTableSetup(QWidget& Form, std::span<std::string> Messages,
                           const std::string& FileName) {
    return LoadLanguage(Form, Messages, FileName, TableSetupLanguage());
}

} // namespace tessaly
