#pragma once
// What the exports of order statuses to a marketplace share: where they
// start from and how a status file reaches the working folder.
#include <string>
#include <string_view>

namespace zv {

// Puts `bytes` into the working folder `dir` as the file `name`: written under
// the transfer temporary name ("$$$<name>.tmp", which TidyWorkDir removes, so
// a crash never leaves something that looks like a finished file), flushed to
// the disk and renamed; on failure the temporary file is deleted.
void PublishWorkFile(const std::string& dir, const std::string& name, std::string_view bytes);

}  // namespace zv
