#pragma once
// Self-update from the database: the pieces of TdmZavelix::TryUpdateExe that
// touch files. The stored executable is written beside the running one as
// "<name>.new", checked, and swapped in through "<name>.old".
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

class TBlobStream;

// Writes the blob into the new file `fileName` (which must not exist) chunk by
// chunk, with the permissions `mode`, and flushes it to the disk. Returns the
// number of bytes written; raises with the system's reason.
int64_t WriteExeFile(TBlobStream& blob, const std::string& fileName, mode_t mode);

// Why the file cannot replace the running program, or "" when it can: it must
// be a whole executable of the platform the program runs on, carrying the
// embedded version `storedVersion`.
std::string CheckNewExe(const std::string& fileName, std::string_view storedVersion);

// Puts `newFile` in the place of `exe`, which is kept as `oldFile` (an
// earlier one is replaced). When the new file cannot take the name, the
// program keeps it: the name never stands empty.
void SwapExe(const std::string& exe, const std::string& newFile, const std::string& oldFile);

}  // namespace zv
