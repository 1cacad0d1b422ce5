#pragma once
// The operator's view of each document, from the journal of handoffs:
// where it came from, what it became and where it is now (zavelix -trail),
// and a document in ERR sent back to be converted (zavelix -retry).
#include <string>

namespace zv {

// zavelix -trail [TEXT] [-days N] [--json]: the documents whose source,
// packet or order number contains TEXT (every document of the last day
// without it), one line each; with one match, every step of it. Reads the
// journal alone: no lock, no database, beside a run. Exit code 0, 1 when
// the journal cannot be read.
int RunTrail();

// zavelix -retry FILE [-TYPE slot]: the document FILE lying in ERR goes back
// into the working folder it came from, and the journal records that the
// operator asked for it; the next run (of its slot, or this one with -TYPE)
// converts it. Exit code 0, 1 with the reason when it cannot be done.
int RunRetry();

}  // namespace zv
