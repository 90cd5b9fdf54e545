// The archive writer under the .xlsx files: parts given whole or streamed in
// pieces across the blocks that are compressed apart, with and without ZIP64
// records, read back by Python's zipfile, which checks every CRC.
#include "core/xlsx/zip_write.h"
#include "tests/support/workbook_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using test::ReadBytes;
using test::RunProgram;
using test::TempFolder;

const char* const kPython = "/usr/bin/python3";

// Extracts every part of the archive into the folder as part-N, in order,
// and lists the names; zipfile raises on a bad CRC or a damaged stream.
const char* const kExtract = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[2] + "/names", "w") as names:
    assert z.testzip() is None
    for i, info in enumerate(z.infolist()):
        names.write(info.filename + "\n")
        with open("%s/part-%d" % (sys.argv[2], i), "wb") as out:
            out.write(z.read(info))
)";

// Text that repeats now and then across block boundaries, so that a block
// compressed without the end of the one before would come out wrong.
std::string Sample(std::size_t size, std::uint32_t seed) {
    std::string text;
    text.reserve(size);
    std::uint32_t x = seed;
    while (text.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (x % 3 == 0 && text.size() > 40000)
            text.append(text, text.size() - 40000 + x % 1000, 200);
        else
            text +=
                "<c r=\"A" + std::to_string(x % 100000) + "\"><t>" + std::to_string(x) + "</t></c>";
    }
    text.resize(size);
    return text;
}

struct ZipCase {
    const char* name;
    std::size_t size;
    bool streamed;
    bool zip64;
};

TEST(XlsxZipWrite, EveryPartComesBackAsWritten) {
    if (::access(kPython, X_OK) != 0)
        GTEST_SKIP() << "no Python";
    constexpr std::size_t kBlock = xlsx::ZipWriter::kBlockBytes;
    const std::vector<ZipCase> cases = {
        {"empty.xml", 0, false, false},
        {"streamed-empty.xml", 0, true, false},
        {"one.xml", 1, true, false},
        {"whole.xml", 3 * kBlock + 5, false, false},
        {"one-block.xml", kBlock, true, false},
        {"blocks.xml", 11 * kBlock + 12345, true, false},
        {"zip64.xml", 2 * kBlock + 7, true, true},
        {"after-zip64.xml", 1000, true, false},
    };
    TempFolder folder;
    const std::string path = folder.file("out.zip");
    std::vector<std::string> contents;
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        xlsx::ZipWriter zip(fd);
        std::uint32_t seed = 1;
        for (const ZipCase& c : cases) {
            contents.push_back(Sample(c.size, seed++));
            const std::string& data = contents.back();
            if (!c.streamed) {
                zip.addPart(c.name, data);
                continue;
            }
            zip.beginPart(c.name, c.zip64);
            // Pieces of an odd size, so that blocks end inside them.
            for (std::size_t at = 0; at < data.size(); at += 77777)
                zip.write(std::string_view(data).substr(at, 77777));
            zip.endPart();
        }
        zip.finish();
        ::close(fd);
    }
    ASSERT_EQ(RunProgram({kPython, "-c", kExtract, path, folder.path()}), 0);
    std::string names;
    for (const ZipCase& c : cases)
        names += std::string(c.name) + "\n";
    EXPECT_EQ(ReadBytes(folder.file("names")), names);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(ReadBytes(folder.file("part-" + std::to_string(i))) == contents[i]);
    }
}

} // namespace
} // namespace tessaly
