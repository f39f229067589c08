/*
 * File access and path splitting for Windows-style paths. The functions that touch the disk first
 * turn the path into a native one through NativePath, while the Extract and Backslash functions
 * work on the text alone. Queries report failure through false, an empty list or nullopt, using
 * error codes; only the two writers throw, through the shared WriteBytes.
 */
#include "core/files.h"

#include <fstream>
#include <system_error>

#include "platform/errors.h"

namespace mv {

namespace fs = std::filesystem;

fs::path NativePath(std::string_view windowsPath) {
    return platform::Current().files->Native(windowsPath);
}

bool FileExists(std::string_view path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(NativePath(path), ec);
}

bool DirectoryExists(std::string_view path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(NativePath(path), ec);
}

bool ForceDirectories(std::string_view path) {
    if (path.empty())
        return false;
    std::error_code ec;
    const fs::path native = NativePath(path);
    // The return value is not used, because it is also false when the folder already existed.
    // Asking the disk afterwards covers both cases.
    fs::create_directories(native, ec);
    return fs::is_directory(native, ec);
}

namespace {
std::vector<std::string> ListEntries(std::string_view folder, bool wantFolders) {
    std::vector<std::string> names;
    if (folder.empty())
        return names;
    std::error_code ec;
    // When the folder cannot be opened, ec is set and the loop does not run. An error while
    // stepping on ends the loop too, and the names found so far are returned.
    fs::directory_iterator it(NativePath(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that an entry whose type cannot be read is skipped without
        // ending the listing.
        std::error_code typeEc;
        const bool isFolder = it->is_directory(typeEc);
        const bool isFile = it->is_regular_file(typeEc);
        if (wantFolders ? isFolder : isFile) {
            // u8string gives UTF-8 whatever the native encoding is; its char8_t units are then
            // copied into a plain string.
            const std::u8string name = it->path().filename().u8string();
            names.emplace_back(name.begin(), name.end());
        }
    }
    return names;
}
}  // namespace

std::vector<std::string> ListFileNames(std::string_view folder) {
    return ListEntries(folder, false);
}
std::vector<std::string> ListFolderNames(std::string_view folder) {
    return ListEntries(folder, true);
}

std::optional<std::uint64_t> FileSizeOf(std::string_view path) {
    std::error_code ec;
    const fs::path native = NativePath(path);
    // A folder gives nullopt and an empty file gives 0, so a caller can tell missing from empty.
    if (path.empty() || !fs::is_regular_file(native, ec))
        return std::nullopt;
    const auto size = fs::file_size(native, ec);
    if (ec)
        return std::nullopt;
    return size;
}

std::optional<platform::LocalTime> FileModifiedLocal(std::string_view path) {
    std::error_code ec;
    const auto stamp = fs::last_write_time(NativePath(path), ec);
    if (ec)
        return std::nullopt;
    // The file clock may have its own epoch and tick, so the stamp is converted to the system
    // clock's before the platform turns it into local time.
    const auto utc = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(stamp));
    return platform::Current().clock->ToLocal(utc);
}

bool DeleteFileAt(std::string_view path) {
    std::error_code ec;
    // fs::remove also returns false when there was nothing to remove, so false does not tell a
    // missing file from a failed removal.
    return !path.empty() && fs::remove(NativePath(path), ec);
}

std::optional<std::string> ReadFileBytes(std::string_view path) {
    if (path.empty())
        return std::nullopt;
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad, so an empty file gives an empty string and
    // not nullopt.
    if (in.bad())
        return std::nullopt;
    return bytes;
}

namespace {
void WriteBytes(std::string_view path, std::string_view bytes, std::ios::openmode mode) {
    std::ofstream out(NativePath(path), std::ios::binary | mode);
    if (!out)
        throw FileError("Cannot open file \"" + std::string(path) + "\" for writing");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out before the check below. A failure that appeared only when the
    // destructor closes the file would go unnoticed.
    out.flush();
    if (!out)
        throw FileError("Cannot write file \"" + std::string(path) + "\"");
}
}  // namespace

void WriteFileBytes(std::string_view path, std::string_view bytes) {
    WriteBytes(path, bytes, std::ios::trunc);
}

void AppendFileBytes(std::string_view path, std::string_view bytes) {
    WriteBytes(path, bytes, std::ios::app);
}

std::string ExtractFilePath(std::string_view path) {
    // A colon separates as well: "C:b.txt" splits into "C:" here and "b.txt" in ExtractFileName.
    const auto pos = path.find_last_of("\\:");
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileName(std::string_view path) {
    const auto pos = path.find_last_of("\\:");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string ExtractFileExt(std::string_view path) {
    // Whichever of the three comes last decides. In "C:\a.b\c" that is a backslash, so the dot in
    // the folder name does not count as an extension.
    const auto pos = path.find_last_of(".\\:");
    if (pos == std::string_view::npos || path[pos] != '.')
        return {};
    return std::string(path.substr(pos));
}

std::string ExcludeTrailingBackslash(std::string_view path) {
    // Removes one backslash at most, also from a drive root: "C:\" becomes "C:".
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    return std::string(path);
}

std::string IncludeTrailingBackslash(std::string_view path) {
    std::string result(path);
    if (result.empty() || result.back() != '\\')
        result += '\\';
    return result;
}

}  // namespace mv
