// File operations on Windows paths. Every path is mapped through the platform, so the
// same code runs on Windows and against the simulated laptop's sandbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mv {

std::filesystem::path NativePath(std::string_view windowsPath);

bool FileExists(std::string_view path);       // a file, not a folder
bool DirectoryExists(std::string_view path);  // a folder
// Creates the folder and its missing parents; false when it does not exist afterwards.
bool ForceDirectories(std::string_view path);
// Names of the files (not folders) directly inside a folder; empty when it is missing.
std::vector<std::string> ListFileNames(std::string_view folder);
// Names of the folders directly inside a folder.
std::vector<std::string> ListFolderNames(std::string_view folder);
std::optional<std::uint64_t> FileSizeOf(std::string_view path);
// Last-modified time in the machine's local time.
std::optional<platform::LocalTime> FileModifiedLocal(std::string_view path);
bool DeleteFileAt(std::string_view path);

// Whole-file reads and writes of raw bytes. Write* create or overwrite; they throw
// FileError with a readable message when the file cannot be written.
std::optional<std::string> ReadFileBytes(std::string_view path);
void WriteFileBytes(std::string_view path, std::string_view bytes);
void AppendFileBytes(std::string_view path, std::string_view bytes);

// Windows path pieces, as the program sees them ("C:\a\b.txt").
std::string ExtractFilePath(std::string_view path);  // "C:\a\" (with the separator)
std::string ExtractFileName(std::string_view path);  // "b.txt"
std::string ExtractFileExt(std::string_view path);   // ".txt", empty when none
std::string ExcludeTrailingBackslash(std::string_view path);
std::string IncludeTrailingBackslash(std::string_view path);

}  // namespace mv
