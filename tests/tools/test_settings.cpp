/*
 * Tests the table of stored settings values and the functions that read and write them. It checks
 * that the table is unique and that lookup works. It checks that the first read of a value stores
 * its default in the settings file, and that channel and window values round-trip through an
 * in-memory registry. It covers how out-of-range or wrongly typed stored data is read, and that
 * the README's Settings section names every value.
 */
#include "app/settings.h"
#include "tools/settings_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace tessaly {
namespace {

// Reads the whole file in binary mode so its bytes, line endings included, come back as stored.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StoredValues, TableListsEveryValueOnce) {
    std::set<std::string> names;
    for (const auto& value : kStoredValues) {
        // Key and name are joined, so the same name under two keys counts as two distinct entries.
        EXPECT_TRUE(names.insert(std::string(value.key) + "|" + std::string(value.name)).second)
            << value.name;
        EXPECT_FALSE(value.meaning.empty()) << value.name;
        // Lookup must return the address of the table entry itself, not of an equal value
        // elsewhere.
        EXPECT_EQ(FindStoredValue(value.key, value.name), &value);
    }
    EXPECT_EQ(names.size(), 47u);
    EXPECT_EQ(FindStoredValue(kSettingsKey, "No Such Value"), nullptr);
    // This name exists under kFilesKey, so a null result here shows that lookup matches key and
    // name together.
    EXPECT_EQ(FindStoredValue(kSettingsKey, "Load Language File"), nullptr); // another key
    struct Case {
        const StoredValue& value;
        const char* name;
        std::int32_t def;
    };
    // Channel 0 defaults to column 1 and channel 9 to column 10. Channel 4's corresponding time
    // defaults to 4, its own number.
    const Case cases[] = {
        {stored::ComPort, "Com Port", 1},
        {stored::Baud, "Baud", 9600},
        {stored::ChannelColumn(0), "Channel 0 Column", 1},
        {stored::ChannelColumn(9), "Channel 9 Column", 10},
        {stored::ChannelCorrespondingTime(4), "Channel 4 Corresponding Time", 4},
        {stored::CorrespondingTime(7), "Corresponding Time 7", 1000},
        {stored::AutosaveEnable, "Autosave Enable", 1},
        {stored::AutoBroadcast, "Auto Broadcast", 1},
        {stored::UdpPort, "UDP Port", 4459},
        {stored::SendViaUdp, "Send via UDP", 0},
        {stored::ColumnForBib, "Column for bib", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.name, c.name);
        EXPECT_EQ(c.value.key, kSettingsKey);
        EXPECT_EQ(c.value.type, StoredType::Integer);
        EXPECT_EQ(c.value.integerDefault, c.def) << c.name;
    }
    EXPECT_EQ(stored::ManualIp.textDefault, "127.0.0.1");
    EXPECT_EQ(stored::LoadLanguageFile.key, kFilesKey);
    EXPECT_EQ(stored::LoadLanguageFile.textDefault, "");
}

TEST(StoredValues, FirstReadOfEveryValueStoresItsDefault) {
    // Values whose rule is CurrentWindowValue take the caller's current value, here 640, instead
    // of a table default.
    auto file = std::make_shared<SettingsFile>(DefaultSettingsPath());
    TRegTools regs(file);
    for (const auto& value : kStoredValues) {
        if (value.type == StoredType::Text)
            EXPECT_EQ(ReadStoredText(regs, value), value.textDefault) << value.name;
        else if (value.rule == DefaultRule::CurrentWindowValue)
            EXPECT_EQ(ReadStored(regs, value, 640), 640) << value.name;
        else
            EXPECT_EQ(ReadStored(regs, value), value.integerDefault) << value.name;
    }
    // Read back from a fresh object on the file, as the next start would.
    auto again = std::make_shared<SettingsFile>(DefaultSettingsPath());
    for (const auto& value : kStoredValues) {
        const auto stored = again->Read(value.key, value.name);
        // A text whose default is empty is not written on first read, so the fresh object finds no
        // value.
        if (value.type == StoredType::Text && value.textDefault.empty()) {
            EXPECT_FALSE(stored.has_value()) << value.name;
        } else if (value.type == StoredType::Text) {
            EXPECT_EQ(stored, RegValue::Text(std::string(value.textDefault))) << value.name;
        } else {
            const std::int32_t def =
                value.rule == DefaultRule::CurrentWindowValue ? 640 : value.integerDefault;
            EXPECT_EQ(stored, RegValue::Integer(def)) << value.name;
        }
    }
    // The Files key stays out of the file until a language file is chosen.
    EXPECT_EQ(ReadFile(DefaultSettingsPath()).find("Files"), std::string::npos);
}

TEST(StoredValues, ReadersOfThePrograms) {
    auto memory = std::make_shared<MemoryRegistry>();
    TRegTools regs(memory);
    std::array<std::int32_t, kChannelCount> columns{};
    CorrespondingTimes times;
    for (int n = 0; n < kChannelCount; ++n) {
        columns[n] = 20 - n;
        times.channelIndex[n] = n / 2;
        times.window[n] = 100 * (n + 1);
    }
    // With column 20 - n, index n / 2 and window 100 * (n + 1), channel 3 stores column 17, index
    // 1 and window 400, as checked below.
    WriteChannelSettings(regs, columns, times);
    EXPECT_EQ(ReadChannelColumns(regs), columns);
    const CorrespondingTimes back = ReadCorrespondingTimes(regs);
    EXPECT_EQ(back.channelIndex, times.channelIndex);
    EXPECT_EQ(back.window, times.window);
    EXPECT_EQ(memory->Read(kSettingsKey, "Channel 3 Column"), RegValue::Integer(17));
    EXPECT_EQ(memory->Read(kSettingsKey, "Channel 3 Corresponding Time"), RegValue::Integer(1));
    EXPECT_EQ(memory->Read(kSettingsKey, "Corresponding Time 3"), RegValue::Integer(400));

    const WindowGeometry current{5, 6, 800, 600, 2};
    // Nothing is stored yet, so top and left read as 0. Width, height and state come from the
    // current geometry; its top and left (5, 6) are not used.
    const WindowGeometry first = ReadWindowGeometry(regs, current);
    EXPECT_EQ(first.top, 0);
    EXPECT_EQ(first.left, 0);
    EXPECT_EQ(first.width, 800);
    EXPECT_EQ(first.height, 600);
    EXPECT_EQ(first.state, 2);
    WriteWindowGeometry(regs, {10, 20, 1024, 768, 0});
    const WindowGeometry later = ReadWindowGeometry(regs, current);
    EXPECT_EQ(later.top, 10);
    EXPECT_EQ(later.left, 20);
    EXPECT_EQ(later.width, 1024);
    EXPECT_EQ(later.height, 768);
    EXPECT_EQ(later.state, 0);

    // Reading a window value without a current value, or reading a value as the wrong type, throws
    // logic_error.
    EXPECT_THROW(ReadStored(regs, stored::WindowWidth), std::logic_error);
    EXPECT_THROW(ReadStored(regs, stored::ManualIp), std::logic_error);
    EXPECT_THROW(ReadStoredText(regs, stored::Baud), std::logic_error);
}

TEST(StoredValues, CorrespondingTimeIndexOutsideTheChannelsIsTheChannelsOwn) {
    struct Case {
        std::int32_t stored;
        std::int32_t read; // for channel 6
    };
    // Any index outside 0..9, down to the smallest int32 (written this way because 2147483648 does
    // not fit in an int), reads as channel 6's own number.
    const Case cases[] = {{0, 0}, {9, 9}, {-1, 6}, {10, 6}, {-2147483647 - 1, 6}, {1000, 6}};
    for (const auto& c : cases) {
        auto memory = std::make_shared<MemoryRegistry>();
        TRegTools regs(memory);
        regs.WriteInteger(kSettingsKey, "Channel 6 Corresponding Time", c.stored);
        const CorrespondingTimes times = ReadCorrespondingTimes(regs);
        EXPECT_EQ(times.channelIndex[6], c.read) << c.stored;
        // An unset channel keeps its own number as index.
        EXPECT_EQ(times.channelIndex[5], 5);
        // The stored value is left as it is until the program writes its settings.
        EXPECT_EQ(memory->Read(kSettingsKey, "Channel 6 Corresponding Time"),
                  RegValue::Integer(c.stored));
    }
}

TEST(StoredValues, TextOfTheWrongTypeIsHandledLikeAMissingOne) {
    auto memory = std::make_shared<MemoryRegistry>();
    TRegTools regs(memory);
    memory->Write(kSettingsKey, "Manual IP", RegValue::Integer(5));
    memory->Write(kFilesKey, "Load Language File", RegValue::Integer(5));
    // The integer stored where text belongs is read as missing, so the default is returned and
    // written over it.
    EXPECT_EQ(ReadStoredText(regs, stored::ManualIp), "127.0.0.1");
    EXPECT_EQ(memory->Read(kSettingsKey, "Manual IP"), RegValue::Text("127.0.0.1"));
    EXPECT_EQ(ReadStoredText(regs, stored::LoadLanguageFile), "");
    // The empty default is not written, so the wrong-typed integer stays in place.
    EXPECT_EQ(memory->Read(kFilesKey, "Load Language File"), RegValue::Integer(5));
    // An existing empty text stays empty.
    regs.WriteString(kSettingsKey, "Manual IP", "");
    // Only a missing or wrongly typed value falls back to the default; stored empty text is
    // returned as it is.
    EXPECT_EQ(ReadStoredText(regs, stored::ManualIp), "");
}

TEST(StoredValues, ReadmeDescribesEveryValue) {
    const std::string readme = ReadFile(std::string(TESSALY_SOURCE_DIR) + "/README.md");
    const auto start = readme.find("## Settings");
    ASSERT_NE(start, std::string::npos);
    // The section ends where the next "## " heading starts, or at the end of the file when none
    // follows.
    const auto end = readme.find("\n## ", start + 1);
    const std::string section = readme.substr(start, end == std::string::npos ? end : end - start);
    EXPECT_NE(section.find("registry.conf"), std::string::npos);
    for (const auto& value : kStoredValues) {
        std::string name(value.name);
        // The ten channel values share one row, written with "n".
        for (const char* family : {"Channel ", "Corresponding Time "}) {
            // A starts-with test: the digit right after the prefix becomes 'n'. For example,
            // "Channel 4 Corresponding Time" becomes "Channel n Corresponding Time" and
            // "Corresponding Time 7" becomes "Corresponding Time n".
            if (name.rfind(family, 0) == 0) {
                const auto digit = std::string(family).size();
                name[digit] = 'n';
            }
        }
        // Each name must appear in double quotes, so a name that only occurs as part of a longer
        // one does not count.
        EXPECT_NE(section.find("\"" + name + "\""), std::string::npos) << name;
    }
}

} // namespace
} // namespace tessaly
