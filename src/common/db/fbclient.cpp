/*
 * Reaches the Firebird client's master interface and turns a failed status into an EIBCError
 * carrying the message, SQL code and error number.
 */
#include "common/db/fbclient.h"

#include <ibase.h>

#include <string>

#include "common/text.h"

namespace zv::fb {

Firebird::IMaster* Master() {
  // Fetched on the first call only; later calls return the same pointer.
  static Firebird::IMaster* master = Firebird::fb_get_master_interface();
  return master;
}

Firebird::IUtil* Util() { return Master()->getUtilInterface(); }

TStatus::TStatus() : FStatus(Master()->getStatus()), FWrap(FStatus) {}

TStatus::~TStatus() { FStatus->dispose(); }

EIBCError TStatus::ToError() const {
  const ISC_STATUS* vector = FWrap.getErrors();
  int sqlCode = static_cast<int>(isc_sqlcode(vector));
  // The Firebird number is read only when the vector opens with a gds argument; otherwise it is 0.
  int64_t number = (vector[0] == isc_arg_gds) ? static_cast<int64_t>(vector[1]) : 0;

  std::string message;
  const ISC_STATUS* pv = vector;
  char line[1024];
  // fb_interpret advances pv one message per call; lines are joined with CR LF.
  while (fb_interpret(line, sizeof line, &pv) > 0) {
    if (!message.empty()) message += "\r\n";
    message += line;
  }
  // Texts from the database arrive in the connection's character set.
  if (!IsValidUtf8(message)) message = Cp1251ToUtf8(message);
  return EIBCError(message, sqlCode, number);
}

}  // namespace zv::fb
