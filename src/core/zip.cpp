/*
 * Adds files to a zip archive, creating it when it does not exist. ZipArchive opens an
 * ArchiveWriter, calls Add for the files in turn and then Finish, also after a failed Add. New
 * entries overwrite the old central directory on disk, which survives in memory as `central_`;
 * from the first write until Finish the file is therefore not a complete archive. `entriesEnd_`
 * moves forward when an entry is complete, so the next entry or the directory covers what a failed
 * one left. Sizes and offsets are kept within the 16-bit and 32-bit fields of the plain zip
 * format.
 */
#include "core/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/files.h"
#include "core/little_endian.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace mv {

namespace {

namespace fs = std::filesystem;

// Signatures are stored little-endian, so in the file this one reads as the bytes 'P', 'K', 3, 4.
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndOfCentralSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

// Sizes of the fixed parts; names, extra fields and comments follow them and are counted
// separately.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndOfCentralSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
// The comment's length is a 16-bit field, which bounds how far from the end of the file the end
// record can begin.
constexpr std::size_t kMaxCommentSize = 0xFFFF;

// Largest value of the format's 32-bit size and offset fields.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kMaxEntries = 0xFFFF;

constexpr std::uint16_t kVersionDeflate = 20;  // 2.0: Deflate
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagUtf8 = 0x0800;  // bit 11: name is UTF-8

// Size of both the read and the output buffer, small enough for zlib's unsigned int counters.
constexpr std::size_t kChunkSize = 256 * 1024;

// Decides whether an entry name needs the UTF-8 flag. The cast matters where char is signed: bytes
// from 0x80 up would be negative there and pass the comparison.
bool IsPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Pads with zeros on the left and never shortens: 5 in width 2 gives "05", 123 stays "123".
// Negative values count as 0.
std::string Digits(int value, std::size_t width) {
    std::string text = std::to_string(value < 0 ? 0 : value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

// "yyyymmddhhnn": the prefix that sets apart a second entry of the same name.
std::string StampPrefix(const platform::LocalTime& t) {
    // 2024-03-01 09:05 gives "202403010905".
    return Digits(t.year, 4) + Digits(t.month, 2) + Digits(t.day, 2) + Digits(t.hour, 2) +
           Digits(t.minute, 2);
}

struct DosStamp {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};

// MS-DOS date and time, which count from 1980 to 2107 in steps of two seconds.
DosStamp ToDos(const platform::LocalTime& t) {
    // The year is stored as an offset from 1980, so an earlier one would go negative; such times
    // become the first the format can hold.
    if (t.year < 1980)
        return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
    // The offset has seven bits, at most 127. Later times become 2107-12-31 23:59:58, the last the
    // format can hold.
    if (t.year > 2107)
        return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    DosStamp stamp;
    // Five bits of hour, six of minute, five of half seconds: 13:45:30 is 26624 + 1440 + 15 =
    // 28079. An odd second is rounded down.
    stamp.time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2));
    // Seven bits of year, four of month, five of day: 2024-03-01 is 44 * 512 + 3 * 32 + 1 = 22625.
    stamp.date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
    return stamp;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Closes the compressor however the entry ends.
class Deflater {
  public:
    Deflater() {
        // Negative window bits ask zlib for a raw Deflate stream without its own header and
        // checksum, which is what a zip entry holds.
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw ZipError("Cannot start the Deflate compressor");
        }
    }
    ~Deflater() { deflateEnd(&stream_); }
    // A copy would share zlib's internal state, and both destructors would release it.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream& stream() { return stream_; }

  private:
    // Zeroed before deflateInit2 runs, which makes zlib use its default allocator.
    z_stream stream_{};
};

// One archive opened for the call: its existing central directory is kept in memory as
// read, new entries are written from where that directory began, and Finish() writes the
// directory of old and new entries behind them.
class ArchiveWriter {
  public:
    explicit ArchiveWriter(std::string_view zipName);
    // Adds one file. When it throws, the entry is left out and the archive can still be
    // finished with the entries before it.
    void Add(std::string_view fileName);
    void Finish();

  private:
    void ReadExisting();
    void ReadAt(std::uint64_t pos, std::string& buffer, std::size_t size);
    void Seek(std::uint64_t pos);
    void Write(const char* data, std::size_t size);
    void Write(const std::string& data) { Write(data.data(), data.size()); }
    ZipError Corrupt(std::string_view why) const;

    std::string zipName_;
    fs::path native_;
    std::fstream zip_;
    // Makes Finish write an archive even when no entry was added.
    bool created_ = false;
    bool touched_ = false;          // bytes of the file were written
    std::uint64_t oldSize_ = 0;     // size of the existing archive
    std::uint64_t pos_ = 0;         // where the next write goes
    // Unlike `pos_`, this never goes back, so Finish can tell whether bytes remain beyond the new
    // end.
    std::uint64_t furthest_ = 0;    // end of the furthest byte in the file
    std::uint64_t entriesEnd_ = 0;  // where the next local entry begins
    // Once the first new entry is written, this is the place the old records are kept until Finish
    // writes them back.
    std::string central_;           // central directory records, old ones as read
    std::size_t entryCount_ = 0;
    std::string comment_;  // the archive's comment, kept
    // Raw name bytes of old and new entries, compared exactly, upper and lower case being
    // different.
    std::unordered_set<std::string> names_;
    std::vector<char> inBuffer_;
    std::vector<char> outBuffer_;
};

ArchiveWriter::ArchiveWriter(std::string_view zipName)
    : zipName_(zipName), native_(NativePath(zipName)) {
    std::error_code ec;
    const fs::file_status status = fs::status(native_, ec);
    // A missing file may also set `ec`, but it is the normal way to a new archive; other errors
    // stop here.
    if (ec && status.type() != fs::file_type::not_found) {
        throw ZipError("Cannot open archive " + Quoted(zipName_) + ": " + ec.message());
    }
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) {
            throw ZipError("Archive " + Quoted(zipName_) + " is not a file");
        }
        oldSize_ = fs::file_size(native_, ec);
        if (ec)
            throw ZipError("Cannot open archive " + Quoted(zipName_) + ": " + ec.message());
        // Opened without trunc, so the existing entries stay in place.
        zip_.open(native_, std::ios::in | std::ios::out | std::ios::binary);
        if (!zip_.is_open()) {
            throw ZipError("Cannot open archive " + Quoted(zipName_) + " for writing");
        }
        ReadExisting();
    } else {
        // The trunc mode is needed to create the file: a stream opened with in and out alone fails
        // when the file does not exist.
        zip_.open(native_, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        if (!zip_.is_open())
            throw ZipError("Cannot create archive " + Quoted(zipName_));
        created_ = true;
    }
    furthest_ = oldSize_;
    inBuffer_.resize(kChunkSize);
    outBuffer_.resize(kChunkSize);
}

// Returns the error instead of throwing it, so the callers' own throw shows where control leaves.
ZipError ArchiveWriter::Corrupt(std::string_view why) const {
    return ZipError("Archive " + Quoted(zipName_) +
                    " is not a valid zip file: " + std::string(why));
}

void ArchiveWriter::ReadAt(std::uint64_t pos, std::string& buffer, std::size_t size) {
    buffer.resize(size);
    // An earlier read may have left an error state in which seeking and reading would fail.
    zip_.clear();
    zip_.seekg(static_cast<std::streamoff>(pos));
    zip_.read(buffer.data(), static_cast<std::streamsize>(size));
    if (!zip_ || static_cast<std::size_t>(zip_.gcount()) != size) {
        throw ZipError("Cannot read archive " + Quoted(zipName_));
    }
}

// Checks the archive's structure before anything is written, since Add overwrites the directory.
// Any doubt throws and leaves the file unchanged. On success it fills `central_`, `names_`,
// `comment_`, the entry count and the position for the next entry.
void ArchiveWriter::ReadExisting() {
    if (oldSize_ < kEndOfCentralSize)
        throw Corrupt("too short");

    // The end record is the last one whose comment reaches exactly to the end of the file.
    const std::size_t tailSize = static_cast<std::size_t>(
        std::min<std::uint64_t>(oldSize_, kEndOfCentralSize + kMaxCommentSize));
    const std::uint64_t tailStart = oldSize_ - tailSize;
    std::string tail;
    ReadAt(tailStart, tail, tailSize);
    // One more than the last place a whole end record fits, because the loop condition lowers it
    // before use. With a tail of just 22 bytes it starts at 1 and the first place tested is 0.
    std::size_t at = tailSize - kEndOfCentralSize + 1;
    bool found = false;
    while (at-- > 0) {
        // The signature alone could also occur inside a comment; the recorded comment length must
        // match the bytes that remain as well.
        if (LoadLe32(tail, at) == kEndOfCentralSig &&
            kEndOfCentralSize + LoadLe16(tail, at + 20) == tailSize - at) {
            found = true;
            break;
        }
    }
    if (!found)
        throw Corrupt("no end of central directory record");
    const std::uint64_t endPos = tailStart + at;
    const std::uint16_t disk = LoadLe16(tail, at + 4);
    const std::uint16_t centralDisk = LoadLe16(tail, at + 6);
    const std::uint16_t entriesHere = LoadLe16(tail, at + 8);
    const std::uint16_t entries = LoadLe16(tail, at + 10);
    const std::uint32_t centralSize = LoadLe32(tail, at + 12);
    const std::uint32_t centralOffset = LoadLe32(tail, at + 16);
    comment_ = tail.substr(at + kEndOfCentralSize);

    // A ZIP64 locator, if present, ends right where the end record begins. Its signature is enough
    // to refuse the archive, whose true values may not fit the fields read above.
    if (endPos >= kZip64LocatorSize) {
        std::string locator;
        ReadAt(endPos - kZip64LocatorSize, locator, 4);
        if (LoadLe32(locator, 0) == kZip64LocatorSig) {
            throw ZipError("Archive " + Quoted(zipName_) + " is a ZIP64 archive, not supported");
        }
    }
    if (disk != 0 || centralDisk != 0 || entriesHere != entries) {
        throw Corrupt("spans more than one disk");
    }
    // Directory and end record must touch: offset 1000 and size 200 need an end record at 1200.
    // The sum is taken in 64 bits so that it cannot wrap. This also limits the read of the
    // directory below to bytes that lie in the file.
    if (std::uint64_t{centralOffset} + centralSize != endPos) {
        throw Corrupt("central directory is not where the end record places it");
    }

    ReadAt(centralOffset, central_, centralSize);
    std::string local;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        // `pos` never exceeds `centralSize`, as the record size is checked before it is added, so
        // the subtraction cannot wrap. The length test comes first because the loads need the
        // bytes.
        if (centralSize - pos < kCentralHeaderSize ||
            LoadLe32(central_, pos) != kCentralHeaderSig) {
            throw Corrupt("bad central directory record");
        }
        const std::uint32_t compressedSize = LoadLe32(central_, pos + 20);
        const std::size_t nameSize = LoadLe16(central_, pos + 28);
        // The name, the extra field and the comment follow the fixed part, with their lengths at
        // offsets 28, 30 and 32.
        const std::size_t recordSize = kCentralHeaderSize + nameSize +
                                       LoadLe16(central_, pos + 30) + LoadLe16(central_, pos + 32);
        const std::uint16_t startDisk = LoadLe16(central_, pos + 34);
        const std::uint32_t localOffset = LoadLe32(central_, pos + 42);
        if (centralSize - pos < recordSize || startDisk != 0) {
            throw Corrupt("bad central directory record");
        }
        if (std::uint64_t{localOffset} + kLocalHeaderSize > centralOffset) {
            throw Corrupt("entry outside the archive");
        }
        ReadAt(localOffset, local, kLocalHeaderSize);
        // The local header's own name and extra lengths are used, as its extra field may differ in
        // length from the one in the directory.
        const std::uint64_t dataStart = std::uint64_t{localOffset} + kLocalHeaderSize +
                                        LoadLe16(local, 26) + LoadLe16(local, 28);
        // The compressed size comes from the directory, because a local header may hold zero when
        // the sizes follow the data. No entry may reach past `centralOffset`: writing starts there
        // and would destroy its end.
        if (LoadLe32(local, 0) != kLocalHeaderSig || dataStart + compressedSize > centralOffset) {
            throw Corrupt("bad local entry");
        }
        names_.insert(central_.substr(pos + kCentralHeaderSize, nameSize));
        pos += recordSize;
    }
    if (pos != centralSize)
        throw Corrupt("central directory size does not match its records");
    entryCount_ = entries;
    // The first new entry goes where the old directory began.
    entriesEnd_ = centralOffset;
}

// Also serves as the repositioning a file stream needs between reading and writing.
void ArchiveWriter::Seek(std::uint64_t pos) {
    zip_.clear();
    zip_.seekp(static_cast<std::streamoff>(pos));
    if (!zip_)
        throw ZipError("Cannot write archive " + Quoted(zipName_));
    pos_ = pos;
}

void ArchiveWriter::Write(const char* data, std::size_t size) {
    // Set before the write, because even a failed one may have changed the file, and Finish must
    // then restore the directory.
    touched_ = true;
    zip_.write(data, static_cast<std::streamsize>(size));
    if (!zip_)
        throw ZipError("Cannot write archive " + Quoted(zipName_));
    pos_ += size;
    furthest_ = std::max(furthest_, pos_);
}

// Writes a local header with empty sizes, then the compressed data, then goes back to fill the
// sizes in. The source and its time are checked before the first write, so a missing file leaves
// the archive as it was.
void ArchiveWriter::Add(std::string_view fileName) {
    const std::string file(fileName);
    const auto slash = fileName.find_last_of('\\');
    // The entry is named by what follows the last backslash: "C:\logs\a.txt" becomes "a.txt".
    // Without a backslash the whole text is used.
    std::string name(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));

    const fs::path source = NativePath(fileName);
    std::error_code ec;
    std::ifstream in;
    // A folder or a missing path leaves the stream closed, so the check below reports these cases
    // along with a failed open.
    if (fs::is_regular_file(source, ec))
        in.open(source, std::ios::binary);
    if (!in.is_open())
        throw FileError("Cannot open file " + Quoted(file) + " for reading");
    const auto modified = FileModifiedLocal(fileName);
    if (!modified)
        throw FileError("Cannot read the time of file " + Quoted(file));

    // A second "a.txt", modified 2024-03-01 09:05, is stored as "202403010905_a.txt".
    if (names_.count(name) != 0)
        name = StampPrefix(*modified) + "_" + name;
    if (entryCount_ >= kMaxEntries) {
        throw ZipError("Archive " + Quoted(zipName_) + " cannot hold more than 65535 entries");
    }
    // Tested after the prefix, which makes the name longer, because the header stores the length
    // in 16 bits.
    if (name.size() > 0xFFFF)
        throw ZipError("Entry name too long: " + Quoted(name));

    const std::uint64_t headerPos = entriesEnd_;
    const DosStamp stamp = ToDos(*modified);
    const std::uint16_t flags = IsPlainAscii(name) ? 0 : kFlagUtf8;

    std::string header;
    AppendLe32(header, kLocalHeaderSig);
    AppendLe16(header, kVersionDeflate);
    AppendLe16(header, flags);
    AppendLe16(header, kMethodDeflate);
    AppendLe16(header, stamp.time);
    AppendLe16(header, stamp.date);
    AppendLe32(header, 0);  // CRC-32 and sizes: filled in after the data
    AppendLe32(header, 0);
    AppendLe32(header, 0);
    AppendLe16(header, static_cast<std::uint32_t>(name.size()));
    AppendLe16(header, 0);  // extra field
    header += name;
    // The stream may stand elsewhere, for instance just behind the sizes of the entry before.
    Seek(headerPos);
    Write(header);

    Deflater deflater;
    z_stream& z = deflater.stream();
    // Yields the starting value for the running checksum, which covers the uncompressed bytes.
    uLong crc = crc32(0, Z_NULL, 0);
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    int flush = Z_NO_FLUSH;
    // A file of exactly 256 KiB takes two rounds: the first read does not meet the end, the second
    // gets nothing and finishes the stream. An empty file needs one round and still gets a valid
    // Deflate stream.
    do {
        in.read(inBuffer_.data(), static_cast<std::streamsize>(inBuffer_.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        // A last, short read sets fail and eof together, which is no error.
        if (in.bad() || (in.fail() && !in.eof())) {
            throw FileError("Cannot read file " + Quoted(file));
        }
        if (in.eof())
            flush = Z_FINISH;
        size += got;
        // The uncompressed size must fit its 32-bit field, so the largest file is 4294967295
        // bytes.
        if (size > kMax32)
            throw ZipError("File " + Quoted(file) + " is 4 GiB or larger");
        crc = crc32(crc, reinterpret_cast<const Bytef*>(inBuffer_.data()), static_cast<uInt>(got));
        z.next_in = reinterpret_cast<Bytef*>(inBuffer_.data());
        z.avail_in = static_cast<uInt>(got);
        // A full output buffer means zlib may hold more, so it is called again until it leaves
        // room. Moving on earlier would replace input it has not consumed.
        do {
            z.next_out = reinterpret_cast<Bytef*>(outBuffer_.data());
            z.avail_out = static_cast<uInt>(outBuffer_.size());
            // Having nothing to do after an exactly full buffer is not counted as a failure; zlib
            // then merely produces no bytes.
            if (deflate(&z, flush) == Z_STREAM_ERROR) {
                throw ZipError("Cannot compress file " + Quoted(file));
            }
            const std::size_t produced = outBuffer_.size() - z.avail_out;
            compressed += produced;
            // Checked before the write, so no data goes beyond what 32-bit offsets can reach.
            if (headerPos + header.size() + compressed > kMax32) {
                throw ZipError("Archive " + Quoted(zipName_) + " would exceed 4 GiB");
            }
            Write(outBuffer_.data(), produced);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);

    // Saved now, because filling in the sizes moves `pos_` back into the header.
    const std::uint64_t dataEnd = pos_;
    std::string sizes;
    AppendLe32(sizes, crc);
    AppendLe32(sizes, compressed);
    AppendLe32(sizes, size);
    // The CRC-32 begins 14 bytes in, after the signature (4) and version, flags, method, time and
    // date (2 each).
    Seek(headerPos + 14);
    Write(sizes);

    std::string record;
    AppendLe32(record, kCentralHeaderSig);
    AppendLe16(record, kVersionDeflate);  // made by: MS-DOS host, 2.0
    AppendLe16(record, kVersionDeflate);
    AppendLe16(record, flags);
    AppendLe16(record, kMethodDeflate);
    AppendLe16(record, stamp.time);
    AppendLe16(record, stamp.date);
    // Same three fields in the same order as in the local header, so the two cannot disagree.
    record += sizes;
    AppendLe16(record, static_cast<std::uint32_t>(name.size()));
    AppendLe16(record, 0);  // extra field
    AppendLe16(record, 0);  // comment
    AppendLe16(record, 0);  // disk
    AppendLe16(record, 0);  // internal attributes
    AppendLe32(record, 0);  // external attributes
    AppendLe32(record, headerPos);
    record += name;

    // The whole archive, with its directory, stays addressable by 32-bit offsets.
    if (dataEnd + central_.size() + record.size() + kEndOfCentralSize + comment_.size() > kMax32) {
        throw ZipError("Archive " + Quoted(zipName_) + " would exceed 4 GiB");
    }
    // The members that describe the entries change from here on, after the last check. When Add
    // throws earlier, they still describe the archive without this entry, and the next one starts
    // at the same place.
    central_ += record;
    ++entryCount_;
    names_.insert(std::move(name));
    entriesEnd_ = dataEnd;
}

// Must come last, since it closes the stream. A newly created archive without entries becomes a
// bare end record of 22 bytes.
void ArchiveWriter::Finish() {
    if (!created_ && !touched_)
        return;  // nothing changed: the file stays as it was
    std::string end;
    AppendLe32(end, kEndOfCentralSig);
    AppendLe16(end, 0);  // this disk
    AppendLe16(end, 0);  // disk of the central directory
    // Both counts are the same because there is one disk, and they fit 16 bits because Add stops
    // at 65535.
    AppendLe16(end, static_cast<std::uint32_t>(entryCount_));
    AppendLe16(end, static_cast<std::uint32_t>(entryCount_));
    AppendLe32(end, central_.size());
    AppendLe32(end, entriesEnd_);
    AppendLe16(end, static_cast<std::uint32_t>(comment_.size()));
    end += comment_;

    // Overwrites whatever a failed entry left from here on.
    Seek(entriesEnd_);
    Write(central_);
    Write(end);
    zip_.flush();
    if (!zip_)
        throw ZipError("Cannot write archive " + Quoted(zipName_));
    const std::uint64_t archiveEnd = pos_;
    // Closed before any shortening, so that no buffered bytes are still to be written. Closing can
    // fail too and is checked.
    zip_.close();
    if (zip_.fail())
        throw ZipError("Cannot write archive " + Quoted(zipName_));
    // A failed entry may have left bytes behind the new end record.
    if (furthest_ > archiveEnd) {
        std::error_code ec;
        // If a failed entry reached byte 6000 and the new archive ends at 1200, the file is cut to
        // 1200. Otherwise the end record would not be at the end, and ReadExisting would refuse
        // the file next time.
        fs::resize_file(native_, archiveEnd, ec);
        if (ec) {
            throw ZipError("Cannot shorten archive " + Quoted(zipName_) + ": " + ec.message());
        }
    }
}

}  // namespace

// Returns true or throws; the first file that fails ends the run, and the files after it are not
// tried. The caller's list changes where a file over the limit is replaced.
bool ZipArchive(TStringList& FilesToZip, std::string_view strZipName, bool SizeLimit) {
    // Outside the try block: when opening fails there is no archive to finish.
    ArchiveWriter archive(strZipName);
    try {
        for (std::string& file : FilesToZip) {
            std::int32_t size = 0;
            // The division drops the remainder, so the limit takes effect from 11 MiB: 11534335
            // bytes give 10 and pass, 11534336 give 11. A file whose size cannot be read goes to
            // Add unchanged.
            if (SizeLimit && GetFileSize(file, size) && size / 1048576 > 10) {
                // Written back through the reference, so the list then holds the name FileToBig
                // returned, and that file is archived instead.
                file = FileToBig(file);
            }
            archive.Add(file);
        }
    } catch (...) {
        // Keep the archive whole with what it held and what was added; the first
        // failure is the one to report.
        try {
            archive.Finish();
        } catch (const Error&) {
        }
        throw;
    }
    // Also outside the try block, so a failure here reaches the caller without a second Finish.
    archive.Finish();
    return true;
}

}  // namespace mv
