// Installers that the program downloads from the server and starts: where the file
// lands, the check of its code signature before anything starts it, and the command
// lines that run it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mv {

// The temporary folder + SafeDownloadName(url); nullopt when the address names no usable
// file name.
std::optional<std::string> DownloadTarget(std::string_view url);

// Empty when the file's Authenticode signature verifies; otherwise the line that says
// why the file is not started ("Signature check failed (unsigned), the file is not
// started: C:\...\setup.exe").
std::string SignatureRefusal(std::string_view path);

// The Windows Installer installing `package`: msiexec from the system folder, so that
// no program of the same name elsewhere on the search path runs instead, with /i and the
// package path as one quoted argument.
std::string MsiInstallCommand(std::string_view package);

// A program of the system folder by its file name ("control.exe"); the bare name when
// the system folder is unknown.
std::string SystemProgram(std::string_view fileName);

// True when `text` splits at space characters into exactly `pieces` pieces (empty pieces
// count, so a doubled space makes one more).
bool HasPieces(std::string_view text, std::size_t pieces);

}  // namespace mv
