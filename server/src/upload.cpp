#include "upload.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/json.h"
#include "core/report_code.h"
#include "core/text.h"
#include "names.h"
#include "report_document.h"

namespace mv::server {

namespace fs = std::filesystem;

namespace {

// Sender and description are short texts; their files keep everything anyway.
constexpr std::size_t kMaxCapturedText = 64 * 1024;
// The programs keep a diagnose document below 10 MiB.
constexpr std::uintmax_t kMaxDocumentBytes = 10 * 1024 * 1024;
// The programs send at most nine files; many tiny parts would only eat inodes.
constexpr std::size_t kMaxParts = 100;
// Pieces of part data smaller than this are gathered and written together with what
// follows them; the disk gets one call for at least this many bytes (the last of a part
// excepted).
constexpr std::size_t kWriteBlock = 64 * 1024;

// Writes `first`, then `second`, in one call where the system takes it all.
bool WriteAll(int fd, std::string_view first, std::string_view second = {}) {
    while (!first.empty() || !second.empty()) {
        iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                          {const_cast<char*>(second.data()), second.size()}};
        const ssize_t n = ::writev(fd, parts, 2);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        const std::size_t written = static_cast<std::size_t>(n);
        const std::size_t ofFirst = std::min(written, first.size());
        first.remove_prefix(ofFirst);
        second.remove_prefix(written - ofFirst);
    }
    return true;
}

}  // namespace

std::string IncomingReport::ReportCode() const {
    const DiagnoseDocument document = ReadDiagnoseDocument(folder_, files_, kMaxDocumentBytes);
    if (document.text.empty())
        return {};
    try {
        const json::Value parsed = json::parse(document.text);
        const json::Value* code = parsed.find("ReportCode");
        return code != nullptr && code->isString() ? CanonicalReportCode(code->asString())
                                                   : std::string{};
    } catch (const std::exception&) {
        return {};  // not a document: stored as it came, without a code
    }
}

IncomingReport::IncomingReport(const fs::path& stagingRoot) : folder_(stagingRoot / RandomHex(16)) {
    fs::create_directories(stagingRoot);
    fs::create_directory(folder_);
}

IncomingReport::~IncomingReport() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!released_) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

Refusal IncomingReport::BeginPart(const std::string& field, const std::string& fileName,
                                  const std::string& contentType) {
    if (Refusal closed = ClosePart())
        return closed;
    if (field != kUploadField)
        return {400, "A part is named \"" + field + "\"; every part must be named \"files[]\"."};
    if (fileName.empty())
        return {400, "A part has no file name."};
    if (files_.size() == kMaxParts)
        return {400, "An upload holds at most " + std::to_string(kMaxParts) + " files."};
    if (LeavesItsFolder(fileName))
        return {400, "The file name \"" + fileName + "\" tries to leave its folder."};
    const std::string plain = PlainFileName(fileName);
    if (plain.empty())
        return {400, "The file name \"" + fileName + "\" leaves no plain name."};
    const std::string name = UniqueName(plain, taken_);
    fd_ = ::open((folder_ / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return {500, "The server cannot write " + name + ": " + std::strerror(errno)};
    files_.push_back({name, 0, "", contentType});
    hash_ = std::make_unique<Sha256>();
    capture_ = nullptr;
    if (!haveSender_ && EndsText(name, ".address")) {
        haveSender_ = true;
        capture_ = &sender_;
    } else if (!haveDescription_ && EndsText(name, ".body")) {
        haveDescription_ = true;
        capture_ = &description_;
    }
    return {};
}

bool IncomingReport::Append(const char* data, std::size_t size) {
    if (fd_ < 0)
        return false;
    // Hashed while the bytes are at hand, on the way to the block.
    hash_->Update(data, size);
    files_.back().size += size;
    if (capture_ != nullptr && capture_->size() < kMaxCapturedText)
        capture_->append(data, std::min(size, kMaxCapturedText - capture_->size()));
    if (pending_.size() + size < kWriteBlock) {
        if (pending_.capacity() < kWriteBlock)
            pending_.reserve(kWriteBlock);
        pending_.insert(pending_.end(), data, data + size);
        return true;
    }
    // A large piece is written where it lies, after what was gathered: no copy.
    const bool written = WriteAll(fd_, {pending_.data(), pending_.size()}, {data, size});
    pending_.clear();
    return written;
}

bool IncomingReport::Flush() {
    const bool written = WriteAll(fd_, {pending_.data(), pending_.size()});
    pending_.clear();
    return written;
}

Refusal IncomingReport::ClosePart(bool sync) {
    if (fd_ < 0)
        return {};
    files_.back().sha256 = hash_->HexDigest();
    const bool flushed = Flush() && (!sync || ::fsync(fd_) == 0);
    const bool closed = ::close(fd_) == 0 && flushed;
    fd_ = -1;
    if (closed)
        return {};
    return {500, "The server cannot write " + files_.back().name + "."};
}

// Flushed only once the whole upload is in: a refused one costs no disk flushes.
Refusal IncomingReport::SyncFiles(std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        const StoredFile& f = files_[i];
        const int fd = ::open((folder_ / f.name).c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced)
            return {500, "The server cannot write " + f.name + "."};
    }
    return {};
}

Refusal IncomingReport::Finish() {
    // The last part still open is flushed through its own descriptor, the others opened again.
    if (Refusal closed = ClosePart(true))
        return closed;
    if (files_.empty())
        return {400, "The upload holds no files."};
    return SyncFiles(files_.size() - 1);
}

std::string IncomingReport::Sender() const {
    return TextFromClient(sender_);
}
std::string IncomingReport::Description() const {
    return TextFromClient(description_);
}

}  // namespace mv::server
