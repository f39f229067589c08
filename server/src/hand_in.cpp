/*
 * Takes a zip that staff post in a form and makes a report of it. The form reader splits the
 * multipart body into a token and the zip's bytes; the zip reader then checks the whole central
 * directory before it unpacks a single entry, parses the README into facts and streams the other
 * entries into the staging object. Only when that has succeeded do the staging object and the
 * facts hold what the last step joins into one report. Failures travel as Refusal values, and an
 * empty one means go on. The html functions at the end give the form and the two answers.
 */
#include "hand_in.h"

#include <zlib.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/little_endian.h"
#include "core/report_code.h"
#include "html.h"
#include "multipart.h"
#include "names.h"

namespace mv::server {

namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndOfCentralSig = 0x06054b50;
// The three sizes cover the fixed part of each record only; names, extra fields and comments
// follow it and have their lengths added where a record is read.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndOfCentralSize = 22;
// The comment's length is a 16-bit field, so this is the longest one possible and bounds the
// search for the end record.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
// A ZIP64 archive marks its sizes and counts so; the program never writes one.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Count = 0xFFFF;

// The README is a few hundred bytes; the form's token a few dozen.
constexpr std::size_t kMaxReadmeBytes = 16 * 1024;
constexpr std::size_t kMaxTokenBytes = 256;
// Both the piece size for stored entries and the output buffer for inflated ones, so a sink gets
// at most this much in one call.
constexpr std::size_t kInflateChunk = 64 * 1024;

// For faults of the file itself; `why` finishes the sentence and brings its own full stop.
// Failures of the server are returned as 500 instead.
Refusal Bad(const std::string& why) {
    return {400, "This is not a report file that Morvane saved: " + why};
}

// One file of the zip as its central directory describes it.
struct Entry {
    std::string name;
    std::uint16_t flags = 0, method = 0;
    std::uint32_t crc = 0;
    // Read from 32-bit fields but kept in 64 bits, so that adding header sizes and lengths to them
    // cannot wrap before a bounds check.
    std::uint64_t packed = 0, size = 0, localOffset = 0;
};

// The zip's entries, each checked against the limits and the rules for names.
Refusal ReadDirectory(std::string_view zip, const HandInLimits& limits, std::vector<Entry>& entries,
                      std::size_t& centralStart) {
    // Without this the subtractions below would wrap for a file smaller than one end record.
    if (zip.size() < kEndOfCentralSize)
        return Bad("the file is too short to be a zip file.");
    // The end record is the last one whose comment reaches exactly to the end.
    const std::size_t lowest =
        zip.size() - std::min(zip.size(), kEndOfCentralSize + kMaxCommentSize);
    // Starts one past the last possible position because the loop's test decrements first: a file
    // of 22 bytes starts at 1 and is looked at once, at 0. After a failed search `end` has moved
    // on and means nothing, so it is used only when `found` is set.
    std::size_t end = zip.size() - kEndOfCentralSize + 1;
    bool found = false;
    while (end-- > lowest) {
        // The signature alone could also occur inside the archive comment; the comment's length
        // has to lead exactly to the end of the file as well.
        if (LoadLe32(zip, end) == kEndOfCentralSig &&
            end + kEndOfCentralSize + LoadLe16(zip, end + 20) == zip.size()) {
            found = true;
            break;
        }
    }
    if (!found)
        return Bad("it is not a zip file, or it was not copied to its end.");
    const std::uint16_t count = LoadLe16(zip, end + 10);
    const std::uint32_t centralSize = LoadLe32(zip, end + 12);
    const std::uint32_t centralOffset = LoadLe32(zip, end + 16);
    // Tested before the numbers are used: they are markers here, not real counts or offsets.
    if (count == kZip64Count || centralOffset == kZip64Marker || centralSize == kZip64Marker)
        return Bad("it is a ZIP64 archive.");
    if (LoadLe16(zip, end + 4) != 0 || LoadLe16(zip, end + 6) != 0 ||
        LoadLe16(zip, end + 8) != count)
        return Bad("it spans more than one disk.");
    // The directory must end exactly where the end record begins. This also proves that the offset
    // lies within the zip, which the loop's `end - at` and the bounds in Unpack build on.
    if (std::uint64_t{centralOffset} + centralSize != end)
        return Bad("its list of files is damaged.");
    centralStart = centralOffset;
    if (count > limits.entries)
        return Bad("it holds " + std::to_string(count) + " files; a report has at most " +
                   std::to_string(limits.entries) + ".");
    std::set<std::string> names;
    std::uint64_t total = 0;
    std::size_t at = centralOffset;
    for (std::size_t i = 0; i < count; ++i) {
        // `at` never passes `end`, since a record is stepped over only after its full size was
        // checked, so the subtraction cannot wrap. The 46 bytes tested here cover the fixed fields
        // read below.
        if (end - at < kCentralHeaderSize || LoadLe32(zip, at) != kCentralHeaderSig)
            return Bad("its list of files is damaged.");
        Entry e;
        e.flags = LoadLe16(zip, at + 8);
        e.method = LoadLe16(zip, at + 10);
        e.crc = LoadLe32(zip, at + 16);
        e.packed = LoadLe32(zip, at + 20);
        e.size = LoadLe32(zip, at + 24);
        const std::size_t nameSize = LoadLe16(zip, at + 28);
        const std::size_t recordSize =
            kCentralHeaderSize + nameSize + LoadLe16(zip, at + 30) + LoadLe16(zip, at + 32);
        e.localOffset = LoadLe32(zip, at + 42);
        if (end - at < recordSize || LoadLe16(zip, at + 34) != 0)
            return Bad("its list of files is damaged.");
        e.name = std::string(zip.substr(at + kCentralHeaderSize, nameSize));
        at += recordSize;

        // For messages only; the checks and the comparison with the local header use the raw name.
        const std::string shown = "\"" + TextFromClient(e.name) + "\"";
        if (e.name.find_first_of("/\\") != std::string::npos || LeavesItsFolder(e.name))
            return Bad("it holds folders (" + shown + "); a report holds plain files only.");
        // A name that PlainFileName would change is refused, not repaired, so what is staged has
        // the very name the zip gave.
        if (PlainFileName(e.name) != e.name ||
            (e.name != kReportCopyReadme && !IsReportFileName(e.name)))
            return Bad("it holds " + shown + ", which is not a file of a report.");
        // "A.log" and "a.log" count as the same name, as they would be one file where the file
        // system ignores case. The unsigned char matters: tolower is undefined for negative
        // values.
        std::string lower = e.name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!names.insert(lower).second)
            return Bad("it holds " + shown + " twice.");
        if ((e.flags & kFlagEncrypted) != 0)
            return Bad(shown + " is encrypted.");
        if (e.method != kMethodStored && e.method != kMethodDeflate)
            return Bad(shown + " is packed in a way Morvane does not use.");
        if (e.packed == kZip64Marker || e.size == kZip64Marker)
            return Bad("it is a ZIP64 archive.");
        if (e.size > limits.entryBytes)
            return Bad(shown + " unpacks to " + std::to_string(e.size) +
                       " bytes; one file of a report may have at most " +
                       std::to_string(limits.entryBytes) + ".");
        // Adds declared sizes, which Unpack later enforces. With the default limits, three files
        // of 30 MiB each pass the limit for one file, but the third brings the total to 90 MiB and
        // is refused.
        total += e.size;
        if (total > limits.totalBytes)
            return Bad("its files unpack to more than " + std::to_string(limits.totalBytes) +
                       " bytes, more than a report may have.");
        entries.push_back(std::move(e));
    }
    // Bytes left over after the counted records would be entries that nobody looked at.
    if (at != end)
        return Bad("its list of files is damaged.");
    return {};
}

// Closes the decompressor however the entry ends.
class Inflater {
  public:
    // Negative window bits ask for a raw deflate stream, which is what a zip holds: there is no
    // zlib header or checksum around it.
    Inflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok_)
            inflateEnd(&stream_);
    }
    // A copy would end the same stream a second time.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

  private:
    z_stream stream_{};
    bool ok_ = false;
};

// The bytes of one entry, unpacked piece by piece into `sink`; never more than the
// entry says it holds (a zip bomb stops there), and exactly that many with its CRC.
template <typename Sink>
Refusal Unpack(std::string_view zip, const Entry& e, std::size_t centralOffset, Sink&& sink) {
    const std::string shown = "\"" + TextFromClient(e.name) + "\"";
    const auto damaged = [&] { return Bad(shown + " is damaged."); };
    // Entries must lie wholly before the central directory, so its offset serves as the end of the
    // readable data. The bound is tested first, because the signature is read from that place.
    if (e.localOffset + kLocalHeaderSize > centralOffset ||
        LoadLe32(zip, e.localOffset) != kLocalHeaderSig)
        return damaged();
    const std::size_t nameSize = LoadLe16(zip, e.localOffset + 26);
    // The local header has its own extra field, whose length may differ from the directory's, so
    // the start of the data is worked out from the local lengths.
    const std::uint64_t dataStart =
        e.localOffset + kLocalHeaderSize + nameSize + LoadLe16(zip, e.localOffset + 28);
    if (dataStart + e.packed > centralOffset ||
        zip.substr(e.localOffset + kLocalHeaderSize, nameSize) != e.name)
        return damaged();
    const std::string_view data = zip.substr(dataStart, e.packed);
    uLong crc = crc32(0, Z_NULL, 0);
    std::uint64_t produced = 0;
    // Counts before it passes anything on, so the piece that goes over the declared size never
    // reaches the sink: an entry that says 100 bytes but inflates to 70000 is refused at its first
    // piece of 65536.
    const auto deliver = [&](const char* bytes, std::size_t size) -> Refusal {
        produced += size;
        if (produced > e.size)
            return Bad(shown + " unpacks to more bytes than the zip says it holds.");
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size));
        return sink(bytes, size);
    };
    if (e.method == kMethodStored) {
        if (e.packed != e.size)
            return damaged();
        for (std::size_t at = 0; at < data.size(); at += kInflateChunk)
            if (Refusal r = deliver(data.data() + at, std::min(kInflateChunk, data.size() - at)))
                return r;
    } else {
        Inflater inflater;
        if (!inflater.ok())
            return {500, "The server cannot unpack zip files."};
        z_stream& z = inflater.stream();
        // zlib wants a pointer that is not const but only reads the input. All of it is given at
        // once, so the loop never refills; the size came from a 32-bit field and fits.
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        std::vector<char> out(kInflateChunk);
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            status = inflate(&z, Z_NO_FLUSH);
            // Includes Z_BUF_ERROR, zlib's answer when it can make no progress, so a broken stream
            // cannot keep the loop going.
            if (status != Z_OK && status != Z_STREAM_END)
                return damaged();
            const std::size_t got = out.size() - z.avail_out;
            if (got == 0 && status != Z_STREAM_END && z.avail_in == 0)
                return damaged();  // the data ends before its stream does
            if (Refusal r = deliver(out.data(), got))
                return r;
        }
    }
    // Too few bytes or a wrong CRC shows only here, after the sink has had the data; what it
    // collected is of use only when Unpack returns an empty refusal.
    if (produced != e.size || crc != e.crc)
        return damaged();
    return {};
}

}  // namespace

HandInForm ReadHandInForm(std::string_view contentType, std::string_view body,
                          const HandInLimits& limits) {
    HandInForm form;
    const auto boundary = MultipartParser::BoundaryOf(contentType);
    if (!boundary) {
        form.refusal = {415, "The form must be sent as multipart/form-data."};
        return form;
    }
    // Where the current part's data goes; null means that the part is skipped.
    std::string* into = nullptr;
    std::size_t most = 0;
    bool haveZip = false;
    MultipartParser parser(
        *boundary,
        [&](const PartHead& part) {
            // Reset for each part, or the data of an unknown field would be appended to the one
            // before.
            into = nullptr;
            if (part.field == "csrf" && form.csrf.empty()) {
                into = &form.csrf;
                // The token is handed back as it was read; nothing here compares it.
                most = kMaxTokenBytes;
            } else if (part.field == "report" && !haveZip) {
                // A flag rather than a test for an empty zip: the first "report" part counts even
                // when it has no bytes, and later ones are skipped.
                haveZip = true;
                form.fileName = TextFromClient(part.fileName);
                into = &form.zip;
                most = limits.zipBytes;
            }
            return true;
        },
        [&](std::string_view data) {
            if (into == nullptr)
                return true;
            // Tested before appending, so neither string grows past its limit: with 250 bytes of
            // token held, 10 more make 260 and are refused.
            if (into->size() + data.size() > most) {
                form.refusal = {400, into == &form.zip
                                         ? "The file is larger than a report file can be (" +
                                               std::to_string(limits.zipBytes) + " bytes)."
                                         : std::string("The form is not well-formed.")};
                return false;
            }
            into->append(data);
            return true;
        });
    if (!parser.Feed(body) || !parser.Done()) {
        // A refusal set while the data came in names the real reason and is kept.
        if (!form.refusal)
            form.refusal = {400, "The form is incomplete or not well-formed."};
        return form;
    }
    // Browsers send an empty part when no file was chosen, so a missing part and an empty one get
    // the same answer.
    if (!haveZip || form.zip.empty())
        form.refusal = {400, "Choose the report file (a .zip file) to add."};
    return form;
}

Refusal ReadHandInZip(std::string_view zip, IncomingReport& incoming, ReportCopyFacts& facts,
                      const HandInLimits& limits) {
    if (zip.size() > limits.zipBytes)
        return Bad("it is larger than " + std::to_string(limits.zipBytes) + " bytes.");
    std::vector<Entry> entries;
    std::size_t centralStart = 0;
    // Faults in names, counts and declared sizes are refused here, before `incoming` has been
    // given anything. Damage inside an entry shows later, when parts may have been staged already.
    if (Refusal r = ReadDirectory(zip, limits, entries, centralStart))
        return r;
    bool haveReadme = false;
    for (const Entry& e : entries) {
        if (e.name == kReportCopyReadme) {
            // The README is collected in memory, unlike the other files, hence its much lower
            // limit.
            if (e.size > kMaxReadmeBytes)
                return Bad("its README.txt is not the one Morvane writes.");
            std::string readme;
            if (Refusal r = Unpack(zip, e, centralStart, [&](const char* bytes, std::size_t size) {
                    readme.append(bytes, size);
                    return Refusal{};
                }))
                return r;
            facts = ReadReportCopyReadme(TextFromClient(readme));
            haveReadme = true;
            continue;
        }
        if (Refusal r = incoming.BeginPart(kUploadField, e.name, ""))
            return r;
        if (Refusal r = Unpack(zip, e, centralStart, [&](const char* bytes, std::size_t size) {
                // A failed write is the server's fault, not the file's, so it must not become a
                // 400.
                return incoming.Append(bytes, size)
                           ? Refusal{}
                           : Refusal{500, "The server could not write the report's files."};
            }))
            return r;
    }
    if (!haveReadme)
        return Bad("it holds no README.txt.");
    // Names are unique and the README is known to be there, so a single entry means the README
    // alone.
    if (entries.size() < 2)
        return Bad("it holds no files of a report.");
    if (Refusal r = incoming.Finish())
        return r;
    // Both codes are compared in canonical form, so a different way of writing the same code is no
    // mismatch. One of the two is enough; when both are there they must agree.
    const std::string readmeCode = CanonicalReportCode(facts.code);
    const std::string documentCode = incoming.ReportCode();
    if (readmeCode.empty() && documentCode.empty())
        return Bad("it names no report code.");
    if (!readmeCode.empty() && !documentCode.empty() && readmeCode != documentCode)
        return Bad("README.txt and the diagnose document name different report codes.");
    return {};
}

Report HandedInReport(const IncomingReport& incoming, const ReportCopyFacts& facts) {
    Report report;
    report.sender = incoming.Sender();
    report.description = incoming.Description();
    report.files = incoming.Files();
    // The folder's own name, without the path that leads to it.
    report.folder = incoming.Folder().filename();
    report.reportCode = incoming.ReportCode();
    if (report.reportCode.empty())
        report.reportCode = CanonicalReportCode(facts.code);
    report.computerName = facts.computer;
    constexpr std::string_view kProgram = "Morvane ";
    // "Morvane 1.2" is stored as "1.2"; a text without that start is kept whole.
    report.programVersion =
        facts.program.starts_with(kProgram) ? facts.program.substr(kProgram.size()) : facts.program;
    report.clientTime = facts.saved;
    report.handedIn = true;
    return report;
}

namespace html {

std::string HandInFormHtml(const std::string& csrf) {
    // The field names and the enctype are what ReadHandInForm looks for; another encoding would
    // get its 415.
    return "<form method=\"post\" action=\"/staff/reports/add\" enctype=\"multipart/form-data\">"
           "<input type=\"hidden\" name=\"csrf\" value=\"" +
           Escape(csrf) +
           "\"><label>Add a report from a file <input type=\"file\" name=\"report\" "
           "accept=\".zip\"></label> <button>Add</button></form>";
}

std::string HandInRefusedPage(const std::string& fileName, const std::string& why,
                              const std::string& csrf) {
    // Carries the form again, so another file can be tried from the same page.
    return Page("Add a report from a file",
                "<p class=\"error\">" + Escape(fileName.empty() ? "The file" : fileName) +
                    " was not added. " + Escape(why) + "</p>" + HandInFormHtml(csrf) +
                    "<p><a href=\"/staff/reports\">Back to the reports</a></p>",
                csrf);
}

std::string HandInKnownPage(const std::string& code, std::int64_t existing,
                            const std::string& csrf) {
    const std::string link = "/staff/reports/" + std::to_string(existing);
    return Page("Add a report from a file",
                "<p>Report " + Escape(DisplayReportCode(code)) + " is here already: <a href=\"" +
                    link + "\">report " + std::to_string(existing) +
                    "</a>. Nothing new was stored.</p>",
                csrf);
}

}  // namespace html

}  // namespace mv::server
