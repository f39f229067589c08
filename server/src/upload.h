// An upload on its way in: each part goes to its own file in a staging folder while its
// SHA-256 is computed, so memory does not grow with the size of the upload.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crypto.h"
#include "store.h"

namespace mv::server {

// The one field name every part of an upload has.
inline constexpr const char* kUploadField = "files[]";

// Why an upload is not stored: 400 for the sender's faults, 500 when the server cannot
// write. Status 0: nothing is wrong.
struct Refusal {
    int status = 0;
    std::string why;
    explicit operator bool() const { return status != 0; }
};

class IncomingReport {
  public:
    // Makes a fresh folder under `stagingRoot`; it is removed again unless Release is called.
    explicit IncomingReport(const std::filesystem::path& stagingRoot);
    ~IncomingReport();
    IncomingReport(const IncomingReport&) = delete;
    IncomingReport& operator=(const IncomingReport&) = delete;

    // Starts the next part.
    Refusal BeginPart(const std::string& field, const std::string& fileName,
                      const std::string& contentType);
    // False when the data cannot be written.
    bool Append(const char* data, std::size_t size);
    // Closes the last part and flushes every file to disk.
    Refusal Finish();

    const std::filesystem::path& Folder() const { return folder_; }
    const std::vector<StoredFile>& Files() const { return files_; }
    // The text of the first ".address" and ".body" parts, as UTF-8.
    std::string Sender() const;
    std::string Description() const;
    // The report code of the first ".json" part (its top-level "ReportCode"), in its
    // stored form without the dash; empty when there is none or it is not a code.
    std::string ReportCode() const;
    // The folder now belongs to the store: no longer removed here.
    void Release() { released_ = true; }

  private:
    // With `sync`, the part is flushed to disk before its file is closed.
    Refusal ClosePart(bool sync = false);
    bool Flush();
    // Flushes the first `count` files to disk.
    Refusal SyncFiles(std::size_t count) const;

    std::filesystem::path folder_;
    std::vector<StoredFile> files_;
    std::set<std::string> taken_;
    int fd_ = -1;
    // What the current part has not written yet: the disk gets large blocks.
    std::vector<char> pending_;
    std::unique_ptr<Sha256> hash_;
    std::string* capture_ = nullptr;  // where the current part's text is kept, if at all
    std::string sender_, description_;
    bool haveSender_ = false, haveDescription_ = false;
    bool released_ = false;
};

}  // namespace mv::server
