#pragma once
// Shared set-up of the PC Apteka tests: an adapter with the test's document,
// departments and log.
#include <string>

#include "invoices_fixture.h"
#include "pcapteka_layouts.h"
#include "suppliers/pcapteka/pcapteka.h"

namespace zvtest {

class PCAptekaTest : public InvoiceTest {
protected:
  void SetUp() override {
    InvoiceTest::SetUp();
    Attach(adapter);
    adapter.Params().AptekaID = "000120003";
  }

  // The latest log line about `file` not being converted ("" when there is none).
  std::string FailureLine(const std::string& file) const {
    const std::string prefix = "      файл " + file + " не обработан : ";
    const std::string log = Log();
    const size_t at = log.rfind(prefix);  // the latest
    return at == std::string::npos ? std::string() : log.substr(at, log.find_first_of("\r\n", at) - at);
  }

  zv::TdmPCApteka adapter;
};

}  // namespace zvtest
