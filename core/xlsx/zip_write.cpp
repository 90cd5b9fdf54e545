/*
 * Writes a zip archive to a file descriptor, each part raw-deflated either whole in one call
 * (addPart) or streamed in blocks (beginPart, write, endPart). Streamed blocks are compressed on
 * threads of their own, each with the 32 KiB before it as dictionary, and their outputs, written
 * in submission order, join into one deflate stream whose CRC is combined from the blocks' CRCs.
 * All bytes pass through put, which buffers them and counts the archive offset. A streamed part's
 * local header goes out first and is patched with pwrite once its CRC and sizes are known; finish
 * writes the central directory and end records, adding zip64 records where needed.
 */
#include "core/xlsx/zip_write.h"

#include "core/xls/xls_file.h"
#include "tools/files.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace tessaly::xlsx {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDate1980 = 0x21; // 1980-01-01, as spreadsheet programs write
// Marks a 32-bit size or offset field whose real value is in the zip64 extra field.
constexpr std::uint32_t kNoSize = 0xFFFFFFFF;
constexpr std::size_t kWindowBytes = 32768; // what deflate looks back on
constexpr std::size_t kBufferBytes = std::size_t{1} << 18;

// Zip fields are little-endian: the low byte goes first, and only the low 16 bits of v are
// written.
void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
}
// Any value of 0xFFFFFFFF or more becomes that marker, so a 5 GiB offset is written as 0xFFFFFFFF
// and must be given in full in the zip64 extra field.
std::uint32_t Narrow(std::uint64_t v) {
    return v >= kNoSize ? kNoSize : static_cast<std::uint32_t>(v);
}

// One block of a part, compressed: raw deflate data that ends on a byte
// boundary (a sync flush), so that blocks compressed apart join into one
// stream, and the block's CRC-32.
struct Packed {
    std::unique_ptr<char[]> bytes; // not cleared first: a block's bound is large
    std::size_t length = 0;
    std::uint32_t crc = 0;
    std::size_t size = 0;
    std::string raw; // the block's bytes, handed back for the next block
    std::string_view data() const { return {bytes.get(), length}; }
};

// A block to compress: its bytes and the end of the block before, which
// deflate may look back on.
struct Block {
    std::string raw;
    std::string window;
};

// Compresses a block, ending with a sync flush or, for the last block, the
// stream's end. The block's bytes go into the result for reuse.
Packed Deflate(Block& block, int level, bool last) {
    std::string& raw = block.raw;
    const std::string& window = block.window;
    z_stream z{};
    // Window bits of -15 give raw deflate with no zlib header or trailer, which is what a zip
    // entry holds and what lets blocks be laid end to end.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw XlsError("out of memory");
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    // The dictionary lets the block refer back into the bytes before it, as a stream compressed
    // straight through would, so splitting costs little compression.
    if (!window.empty() && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(window.data()),
                                                static_cast<uInt>(window.size())) != Z_OK)
        throw XlsError("the compressor refused its window");
    Packed out;
    out.size = raw.size();
    out.crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(raw.data()), raw.size()));
    // The flush marker may not fit in deflateBound, hence the extra room; should output still fill
    // the buffer, the loop doubles it.
    std::size_t capacity = deflateBound(&z, static_cast<uLong>(raw.size())) + 16;
    out.bytes = std::make_unique_for_overwrite<char[]>(capacity);
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        // Full buffer: copy what is there into one twice as large and let deflate go on where it
        // stopped.
        if (out.length == capacity) {
            auto more = std::make_unique_for_overwrite<char[]>(capacity * 2);
            std::copy_n(out.bytes.get(), out.length, more.get());
            out.bytes = std::move(more);
            capacity *= 2;
        }
        z.next_out = reinterpret_cast<Bytef*>(out.bytes.get() + out.length);
        z.avail_out = static_cast<uInt>(capacity - out.length);
        const int result = deflate(&z, flush);
        out.length = capacity - z.avail_out;
        // A sync flush is complete only when deflate returns with output space left; with none
        // left there may be more, so it is called again. The last block ends only on Z_STREAM_END,
        // and Z_BUF_ERROR, meaning no progress was possible, is not taken as failure.
        if (result == Z_STREAM_END || (!last && result == Z_OK && z.avail_out != 0))
            break;
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw XlsError("the compressor failed");
    }
    // The block's buffer leaves with the result, so collect can hand it back for reuse.
    out.raw = std::move(raw);
    return out;
}

// hardware_concurrency reports 0 when unknown; the clamp makes that 1 and caps the threads at 8.
unsigned CompressingThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
}

} // namespace

// The blocks of the part being streamed: each full block goes to a thread of
// its own, at most CompressingThreads() at a time, and comes back in order.
class ZipWriter::Blocks {
public:
    Blocks(ZipWriter& zip, Entry& entry) : zip_(zip), entry_(entry) {}
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    // A part left unfinished (an exception) still waits for its threads.
    ~Blocks() {
        for (auto& job : running_)
            if (job.valid())
                job.wait();
    }

    // Every block but the last is exactly kBlockBytes: with 10 bytes of room left and 25 given, 10
    // complete the block, which is submitted, and 15 start the next.
    void write(std::string_view data) {
        while (!data.empty()) {
            const std::size_t take = std::min(data.size(), kBlockBytes - raw_.size());
            raw_.append(data.substr(0, take));
            data.remove_prefix(take);
            if (raw_.size() == kBlockBytes)
                submit(false);
        }
    }

    // The last block may be empty; it is still compressed with Z_FINISH so the stream gets its
    // end, and then every outstanding block is collected in order.
    void end() {
        submit(true);
        while (!running_.empty())
            collect();
    }

private:
    void submit(bool last) {
        // The next block looks back on the last 32 KiB before it.
        std::string window = std::move(window_);
        // The new window is the tail of the block just submitted, topped up from the old window
        // when that block is shorter than 32 KiB: a 1,000-byte block after a full window gives
        // 33,768 bytes, trimmed to the last 32,768.
        window_ =
            raw_.size() >= kWindowBytes ? raw_.substr(raw_.size() - kWindowBytes) : window + raw_;
        if (window_.size() > kWindowBytes)
            window_.erase(0, window_.size() - kWindowBytes);
        std::string raw = std::move(raw_);
        // A buffer of an earlier block, whose pages are there already.
        raw_.clear();
        if (!spare_.empty()) {
            raw_ = std::move(spare_.back());
            spare_.pop_back();
            raw_.clear();
        }
        raw_.reserve(kBlockBytes);
        // The task captures only the block, the level and the flag, so it reads nothing of the
        // writer while it runs.
        const int level = zip_.level_;
        // At the limit, the oldest block is waited for and written first, which bounds both the
        // threads and the memory held in blocks.
        if (running_.size() >= CompressingThreads())
            collect();
        auto block = std::make_shared<Block>(Block{std::move(raw), std::move(window)});
        try {
            running_.push_back(std::async(
                std::launch::async, [block, level, last] { return Deflate(*block, level, last); }));
        } catch (const std::system_error&) {
            // No thread to be had: compress here.
            std::promise<Packed> done;
            // The block compressed here goes into a ready future at its place in the queue, so
            // order is kept.
            done.set_value(Deflate(*block, level, last));
            running_.push_back(done.get_future());
        }
    }

    void collect() {
        // The front is the oldest block, so bytes reach the archive in stream order; get rethrows
        // whatever Deflate threw.
        Packed block = running_.front().get();
        running_.pop_front();
        // crc32_combine gives the CRC of the entry's bytes so far followed by this block from the
        // two CRCs and the block's length alone.
        entry_.crc = static_cast<std::uint32_t>(
            crc32_combine(entry_.crc, block.crc, static_cast<z_off_t>(block.size)));
        entry_.size += block.size;
        entry_.packed += block.length;
        zip_.put(block.data());
        spare_.push_back(std::move(block.raw));
    }

    ZipWriter& zip_;
    Entry& entry_;
    std::string raw_;
    std::string window_;
    std::deque<std::future<Packed>> running_;
    std::vector<std::string> spare_;
};

ZipWriter::ZipWriter(int fd, int level) : fd_(fd), level_(level) {
    buffer_.reserve(kBufferBytes);
}

ZipWriter::~ZipWriter() = default;

// offset_ counts each byte handed in, buffered or not, so it is the archive position of the next
// byte. With 200 KiB buffered and 100 KiB more, the buffer is written first; a piece of 256 KiB or
// more is written at once.
void ZipWriter::put(std::string_view bytes) {
    offset_ += bytes.size();
    if (buffer_.size() + bytes.size() > kBufferBytes)
        flush();
    if (bytes.size() >= kBufferBytes) {
        buffer_.assign(bytes);
        flush();
    } else {
        buffer_.append(bytes);
    }
}

// write may take fewer bytes than asked, so it loops; EINTR is retried and a write of nothing is
// reported as a full disk.
void ZipWriter::flush() {
    std::string_view left = buffer_;
    while (!left.empty()) {
        const ssize_t n = ::write(fd_, left.data(), left.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw XlsError(ErrnoText(n < 0 ? errno : ENOSPC));
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    buffer_.clear();
}

void ZipWriter::writeLocalHeader(Entry& entry) {
    entry.offset = offset_;
    std::string header;
    Put32(header, kLocalHeader);
    // Version 4.5 is needed for zip64, 2.0 for deflate. A zip64 header holds 0xFFFFFFFF sizes and
    // a 20-byte extra field: id 1, length 16, then uncompressed and compressed sizes.
    Put16(header, entry.zip64 ? 45 : 20);
    Put16(header, 0); // flags
    Put16(header, kDeflated);
    Put16(header, 0); // time
    Put16(header, kDate1980);
    Put32(header, entry.crc);
    Put32(header, entry.zip64 ? kNoSize : static_cast<std::uint32_t>(entry.packed));
    Put32(header, entry.zip64 ? kNoSize : static_cast<std::uint32_t>(entry.size));
    Put16(header, static_cast<std::uint32_t>(entry.name.size()));
    Put16(header, entry.zip64 ? 20 : 0);
    header += entry.name;
    if (entry.zip64) {
        Put16(header, 1);
        Put16(header, 16);
        Put64(header, entry.size);
        Put64(header, entry.packed);
    }
    put(header);
}

// A streamed part's header gets its CRC and sizes once they are known.
void ZipWriter::patchLocalHeader(const Entry& entry) {
    // Buffered bytes, the header among them, go out first; otherwise a later flush would write the
    // old header over the patch.
    flush();
    std::string sizes;
    Put32(sizes, entry.crc);
    if (entry.zip64) {
        Put32(sizes, kNoSize);
        Put32(sizes, kNoSize);
    } else {
        // A part begun without zip64 has no room for sizes of 4 GiB or more, and its header cannot
        // grow once data follows it.
        if (entry.packed >= kNoSize || entry.size >= kNoSize)
            throw XlsError("a part grew past 4 GiB");
        Put32(sizes, static_cast<std::uint32_t>(entry.packed));
        Put32(sizes, static_cast<std::uint32_t>(entry.size));
    }
    auto patch = [&](std::string_view bytes, std::uint64_t at) {
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw XlsError(ErrnoText(n < 0 ? errno : ENOSPC));
            bytes.remove_prefix(static_cast<std::size_t>(n));
            at += static_cast<std::uint64_t>(n);
        }
    };
    // The CRC sits 14 bytes into the local header, followed by the compressed and uncompressed
    // sizes.
    patch(sizes, entry.offset + 14);
    if (entry.zip64) {
        std::string extra;
        Put64(extra, entry.size);
        Put64(extra, entry.packed);
        // The zip64 sizes start after the 30-byte fixed header, the name and the extra field's id
        // and length.
        patch(extra, entry.offset + 30 + entry.name.size() + 4);
    }
}

void ZipWriter::addPart(std::string_view name, std::string_view data) {
    // Deflate moves the buffer out, so it gets its own copy; with no window and last set, the part
    // is one complete stream.
    Block block{std::string(data), std::string()};
    const Packed packed = Deflate(block, level_, true);
    Entry entry;
    entry.name = name;
    entry.crc = packed.crc;
    entry.size = packed.size;
    entry.packed = packed.length;
    entry.zip64 = entry.size >= kNoSize || entry.packed >= kNoSize;
    writeLocalHeader(entry);
    put(packed.data());
    entries_.push_back(std::move(entry));
}

// Sizes are unknown at the start, so the caller chooses zip64 now: the header's length, with or
// without its extra field, is fixed before data follows.
void ZipWriter::beginPart(std::string_view name, bool zip64) {
    Entry entry;
    entry.name = name;
    entry.zip64 = zip64;
    writeLocalHeader(entry);
    entries_.push_back(std::move(entry));
    // Blocks adds CRC and sizes into the entry just stored as the part is written.
    open_ = std::make_unique<Blocks>(*this, entries_.back());
}

void ZipWriter::write(std::string_view data) {
    open_->write(data);
}

// Every block must be collected and written before the header is patched with the totals.
void ZipWriter::endPart() {
    open_->end();
    open_.reset();
    patchLocalHeader(entries_.back());
}

void ZipWriter::finish() {
    const std::uint64_t start = offset_;
    std::string directory;
    for (const Entry& entry : entries_) {
        const bool sizes64 = entry.zip64;
        // An offset past 32 bits needs the zip64 field too, even for a part whose sizes fit.
        const bool offset64 = entry.offset >= kNoSize;
        std::string extra;
        if (sizes64) {
            Put64(extra, entry.size);
            Put64(extra, entry.packed);
        }
        if (offset64)
            Put64(extra, entry.offset);
        std::string extraField;
        // The extra field holds only what the fixed fields mark with 0xFFFFFFFF, in the order
        // size, compressed size, offset; for a small part at 5 GiB it is id 1, length 8 and the
        // offset.
        if (!extra.empty()) {
            Put16(extraField, 1);
            Put16(extraField, static_cast<std::uint32_t>(extra.size()));
            extraField += extra;
        }
        Put32(directory, kCentralHeader);
        Put16(directory, sizes64 || offset64 ? 45 : 20); // made by
        Put16(directory, sizes64 || offset64 ? 45 : 20); // needed
        Put16(directory, 0);
        Put16(directory, kDeflated);
        Put16(directory, 0);
        Put16(directory, kDate1980);
        Put32(directory, entry.crc);
        Put32(directory, sizes64 ? kNoSize : static_cast<std::uint32_t>(entry.packed));
        Put32(directory, sizes64 ? kNoSize : static_cast<std::uint32_t>(entry.size));
        Put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        Put16(directory, static_cast<std::uint32_t>(extraField.size()));
        Put16(directory, 0); // comment
        Put16(directory, 0); // disk
        Put16(directory, 0); // internal attributes
        Put32(directory, 0); // external attributes
        Put32(directory, Narrow(entry.offset));
        directory += entry.name;
        directory += extraField;
    }
    put(directory);
    const std::uint64_t size = directory.size();
    const std::uint64_t count = entries_.size();
    std::string end;
    // Zip64 end records are written once the directory's start, its size or the entry count
    // reaches its 32- or 16-bit limit; the classic record still follows with capped fields.
    if (start >= kNoSize || size >= kNoSize || count >= 0xFFFF) {
        // The directory has just been put, so this is where the zip64 record begins; the locator
        // points there.
        const std::uint64_t record = offset_;
        Put32(end, kZip64EndOfDirectory);
        // The record's size counts what follows this field: 56 bytes in all less the 12 of
        // signature and size.
        Put64(end, 44);
        Put16(end, 45);
        Put16(end, 45);
        Put32(end, 0);
        Put32(end, 0);
        Put64(end, count);
        Put64(end, count);
        Put64(end, size);
        Put64(end, start);
        Put32(end, kZip64Locator);
        Put32(end, 0);
        Put64(end, record);
        Put32(end, 1);
    }
    Put32(end, kEndOfDirectory);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    Put16(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
    Put32(end, Narrow(size));
    Put32(end, Narrow(start));
    Put16(end, 0);
    put(end);
    flush();
}

} // namespace tessaly::xlsx
