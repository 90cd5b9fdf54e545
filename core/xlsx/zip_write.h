// A zip archive written to an open file, as an .xlsx workbook needs it: every
// part deflated, small parts handed over whole, a sheet part streamed in
// pieces and compressed in blocks on several threads, so that a sheet of a
// whole day is saved in a fraction of the time one thread takes. Every write
// is checked; ZIP64 records are used where sizes or offsets need them.
// Not part of the public interface: the .xlsx writer and its tests include it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::xlsx {

class ZipWriter {
public:
    // Writes from the start of `fd`, which must be a regular file opened for
    // writing and empty. `level` is zlib's compression level.
    explicit ZipWriter(int fd, int level = 3);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();

    // A part given whole.
    void addPart(std::string_view name, std::string_view data);

    // A part given in pieces: beginPart, any number of write calls, endPart.
    // `zip64` gives the part the records of a part past 4 GiB; it must be set
    // when the part may grow that large, since its header is written first.
    void beginPart(std::string_view name, bool zip64);
    void write(std::string_view data);
    void endPart();

    // Writes the central directory. The archive is complete once it returns;
    // flushing it to the disk is the caller's.
    void finish();

    // The bytes of raw data after which a streamed part hands a block to a
    // compressing thread. Exposed for tests that need several blocks.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

private:
    struct Entry {
        std::string name;
        std::uint64_t offset = 0;
        std::uint32_t crc = 0;
        std::uint64_t packed = 0;
        std::uint64_t size = 0;
        bool zip64 = false;
    };
    class Blocks;

    void put(std::string_view bytes);
    void flush();
    void writeLocalHeader(Entry& entry);
    void patchLocalHeader(const Entry& entry);

    int fd_;
    int level_;
    std::uint64_t offset_ = 0; // bytes of the archive so far, buffered ones included
    std::string buffer_;
    std::vector<Entry> entries_;
    std::unique_ptr<Blocks> open_; // the part being streamed
};

} // namespace tessaly::xlsx
