#pragma once
// Failures of a whole slot as against failures of one document.
//
// A document that fails for a reason of its own (a value the adapter cannot
// take, a packet that cannot be written under its name) goes to ERR with its
// reason, and the next document of the slot goes on. Only a failure of the
// slot itself (the database gone, the disk full, a mailbox folder that cannot
// be made) ends the slot; its remaining files wait in the working folder for
// the next run. Adapters raise ESlotFailure for such a failure they find
// themselves; everything else they raise counts against the document.
#include <exception>
#include <string>

#include "common/errors.h"

namespace zv {

ZV_EXCEPTION_CLASS(ESlotFailure, Exception);

// Whether the failure ends the slot: ESlotFailure, or a database error
// saying that the connection or the database is gone.
bool IsSlotFailure(const std::exception& e);

// Logs that one document failed and why: "      файл <name> не обработан : <reason>".
void LogDocumentFailure(const std::string& fileName, const std::string& reason);
// The reason LogDocumentFailure said last, forgotten once taken ("" when
// none since): an adapter that logs its document's failure itself and
// answers "not converted" still gives the document's trail its reason.
std::string TakeDocumentFailure();

}  // namespace zv
