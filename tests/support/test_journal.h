#pragma once
// A journal of handoffs for a test, set as the run's journal while it lives,
// as a run of the program has one.
#include <string>
#include <vector>

#include "exchange/handoff.h"
#include "exchange/journal.h"

namespace zvtest {

class TestJournal : public zv::TJournal {
public:
  explicit TestJournal(const std::string& fileName) : zv::TJournal(fileName), FScope(this) {}

  // Status rows of a supplier that wait to be written again, as
  // "<row id>=<time looked for from>#<failed runs>".
  std::vector<std::string> WaitingRows(const std::string& slot, const std::string& supplier) {
    std::vector<std::string> out;
    for (const zv::TJournalDoc& d : OpenDocuments(slot, zv::dkStatusRow, supplier)) {
      std::string state;
      for (const zv::TJournalStep& s : Steps(d.Id))
        if (s.Step == "ждёт повтора") state = s.Detail;
      out.push_back(d.Source + "=" + state);
    }
    return out;
  }

private:
  zv::TRunJournalScope FScope;
};

}  // namespace zvtest
