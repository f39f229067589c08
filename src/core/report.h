// The report upload: the e-mail address file, and one multipart POST of the report
// files to the support server's submitter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/diagnose_results.h"
#include "core/remote_config.h"

namespace mv {

// Size-checked report files go into one upload while their sum stays below this.
inline constexpr std::int64_t kMaxAttachSize = 10 * 1024 * 1024;
// Redirects the upload follows before it fails.
inline constexpr int kMaxUploadRedirects = 15;

// Writes the address as entered into the "log" folder beside the program, named by the
// minute ("yyyymmdd-hhnn.address"), in the system's 8-bit code page without line break
// or byte-order mark; its path goes to LocalConfig.AddressFile first. False, with an
// ERROR line, when it cannot be written.
bool CreateAddressFile(TLConfig& LocalConfig, std::string_view EMailAddress);

// Saves the issue description over LocalConfig.BodyFile: every line ended by CR LF, in
// the system's 8-bit code page, no byte-order mark. Throws FileError.
void SaveBodyFile(const TLConfig& LocalConfig, const std::vector<std::string>& Lines);

// The content type a report file is sent with, from its extension.
std::string ReportContentType(std::string_view fileName);

// The report files as they go: address, body, diagnose document, events, WLAN report,
// the log of an unfinished earlier run, the Schoolyear zip, in spares mode the
// device-registration output, and the log (Windows paths, in that order). The
// size-checked ones (all but address, body and log) go only while their sum stays below
// 10 MiB; those left out are logged. Throws when the registry cannot be read.
std::vector<std::string> ReportFiles(TLConfig& LocalConfig,
                                     const TDiagnoseResults& DiagnoseResults);

// Posts the ReportFiles as "files[]" parts. True unless building or posting failed; a
// 2xx answer after redirects is a success whatever its body.
bool SendLogfile(TLConfig& LocalConfig, const TRConfig& RemoteConfig,
                 const TDiagnoseResults& DiagnoseResults);

// Posts files exactly as given (no size check), each as a "files[]" part, with the log
// lines of SendLogfile. True for a 2xx answer.
bool SendReportFiles(TLConfig& LocalConfig, const std::vector<std::string>& files);

// A new report code ("K7QM-4ZP2") from the system's random source.
std::string NewReportCode();

}  // namespace mv
