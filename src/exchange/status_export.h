#pragma once
// What the exports of order statuses to a marketplace share: where they
// start from and how a status file reaches the working folder.
#include <string>
#include <string_view>

#include "common/formats.h"

namespace zv {

struct TeSysParams;

// Puts `bytes` into the working folder `dir` as the file `name`: written under
// the transfer temporary name ("$$$<name>.tmp", which TidyWorkDir removes, so
// a crash never leaves something that looks like a finished file), flushed to
// the disk and renamed; on failure the temporary file is deleted.
void PublishWorkFile(const std::string& dir, const std::string& name, std::string_view bytes);

// Where one status export starts: the key of its last export time (the name
// of the supplier's working folder), that time, and the status folder.
struct TStatusExportStart {
  std::string Key;
  TDateTime LastDt = 0;
  std::string StatusDir;  // with trailing "/", made when missing
};

// Reads the last export time of `supplDir`, makes the status folder and logs
// the start of the export.
TStatusExportStart StartStatusExport(const std::string& supplDir, const TeSysParams& p);

// Logs a status row whose file could not be made.
void LogStatusRowError(const std::string& docId, const std::string& reason);

// Logs the files made and the errors, when the query gave any rows.
void LogStatusExportEnd(int rows, int errors);

}  // namespace zv
