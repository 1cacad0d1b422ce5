#pragma once
// Dry run (-check): reads "TivDB.ini" and the configuration, opens the
// database and, for every slot switched on (or the one named by -TYPE),
// checks what a run would need, without fetching, moving, converting,
// uploading, deleting or writing back anything. One line per check, "ОК" or
// the reason, on the console and in the log.

namespace zv {

// Runs every check; returns the exit code: 0 when all passed, 1 otherwise.
int RunCheck();

}  // namespace zv
