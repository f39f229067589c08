#include "core/report_copy.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/files.h"
#include "core/report_code.h"
#include "core/windows.h"
#include "core/zip.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace mv {

namespace {

namespace fs = std::filesystem;

// What the target gets while it is written; never a name the student chose.
constexpr std::string_view kPartSuffix = ".part";

std::string Kilobytes(std::uint64_t bytes) {
    return std::to_string((bytes + 1023) / 1024) + " KB";
}

// Removes a folder or file, with what it holds, when it exists.
void Remove(std::string_view path) {
    std::error_code ec;
    fs::remove_all(NativePath(path), ec);
}

// The copy of `from` at `to`, flushed and closed, or FileError.
void CopyFlushed(std::string_view from, std::string_view to) {
    std::ifstream in(NativePath(from), std::ios::binary);
    std::ofstream out(NativePath(to), std::ios::binary | std::ios::trunc);
    if (!in)
        throw FileError(std::string(from) + ": cannot be read");
    if (!out)
        throw FileError(std::string(to) + ": cannot be created");
    out << in.rdbuf();
    out.flush();
    out.close();
    if (!out || in.bad())
        throw FileError(std::string(to) + ": cannot be written to its end");
}

// Deletes what it names at its end unless it is told the work was kept.
class Leftover {
  public:
    explicit Leftover(std::string path) : path_(std::move(path)) {}
    ~Leftover() {
        if (!path_.empty())
            Remove(path_);
    }
    Leftover(const Leftover&) = delete;
    Leftover& operator=(const Leftover&) = delete;
    void Keep() { path_.clear(); }

  private:
    std::string path_;
};

}  // namespace

void SaveReportCopy(const ReportCopyFacts& facts, const std::vector<std::string>& files,
                    std::string_view target) {
    const std::string code = CanonicalReportCode(facts.code);
    if (code.empty())
        throw Error("the report has no code");
    if (files.empty())
        throw FileError("the report has no files");
    const std::string temp = GetTempDirectory();
    if (temp.empty())
        throw FileError("the temporary folder cannot be found");
    const std::string work = temp + "Morvane-copy-" + code;
    Remove(work);
    const Leftover workLeft(work);
    if (!ForceDirectories(work))
        throw FileError(work + ": cannot be created");
    const std::string readme = work + "\\" + std::string(kReportCopyReadme);
    WriteFileBytes(readme, ReportCopyReadmeText(facts));
    TStringList entries{readme};
    entries.insert(entries.end(), files.begin(), files.end());
    const std::string zip = work + "\\report.zip";
    ZipArchive(entries, zip, false);

    const auto size = FileSizeOf(zip);
    if (!size)
        throw FileError(zip + ": cannot be read");
    const std::string folder = ExtractFilePath(target);
    if (folder.empty() || !DirectoryExists(folder))
        throw FileError("the folder " + folder + " cannot be found");
    const auto free = platform::Current().files->FreeSpace(folder);
    if (free && *free < *size)
        throw FileError("there is not enough room on " + folder.substr(0, 3) +
                        ": the report needs " + Kilobytes(*size) + ", " + Kilobytes(*free) +
                        " are free");

    const std::string part = std::string(target) + std::string(kPartSuffix);
    Leftover partLeft(part);
    CopyFlushed(zip, part);
    std::error_code ec;
    fs::rename(NativePath(part), NativePath(target), ec);
    if (ec && FileExists(target)) {
        // The student chose to replace it: the old copy goes only now the new one is whole.
        DeleteFileAt(target);
        ec.clear();
        fs::rename(NativePath(part), NativePath(target), ec);
    }
    if (ec)
        throw FileError(std::string(target) + ": " + ec.message());
    partLeft.Keep();
}

}  // namespace mv
