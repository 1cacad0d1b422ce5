#include "exchange/slot_failure.h"

#include <cstdint>

#include "common/fileutil.h"
#include "common/logger.h"

namespace zv {

bool IsSlotFailure(const std::exception& e) {
  if (dynamic_cast<const ESlotFailure*>(&e)) return true;
  const auto* db = dynamic_cast<const EIBCError*>(&e);
  if (!db) return false;
  // Firebird's error numbers of a connection or database that is gone.
  static constexpr int64_t kGone[] = {
      335544324,  // isc_bad_db_handle
      335544344,  // isc_io_error
      335544375,  // isc_unavailable
      335544421,  // isc_connect_reject
      335544528,  // isc_shutdown
      335544648,  // isc_conn_lost
      335544721,  // isc_network_error
      335544722,  // isc_net_connect_err
      335544726,  // isc_net_read_err
      335544727,  // isc_net_write_err
      335544741,  // isc_lost_db_connection
      335544856,  // isc_att_shutdown
      335544971,  // isc_net_server_shutdown
  };
  for (int64_t n : kGone)
    if (db->ErrorNumber() == n) return true;
  return false;
}

namespace {
// The reason last logged, for the pipeline that files the document in ERR.
std::string GLastFailure;
}  // namespace

void LogDocumentFailure(const std::string& fileName, const std::string& reason) {
  TLogger::LogStr("      файл " + ExtractFileName(fileName) + " не обработан : " + reason);
  GLastFailure = reason;
}

std::string TakeDocumentFailure() {
  std::string reason;
  reason.swap(GLastFailure);
  return reason;
}

}  // namespace zv
