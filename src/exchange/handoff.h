#pragma once
// The pipeline's uses of the journal of handoffs: documents taken from the
// working folder, packets renamed into IN, and the decisions taken at the
// start of a slot about handoffs a cut-off run left without an outcome.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/contenthash.h"
#include "exchange/journal.h"

namespace zv {

// Kinds of document in the journal.
inline constexpr std::string_view dkPrice = "price";
inline constexpr std::string_view dkSupply = "supply";
inline constexpr std::string_view dkRefusal = "refusal";
inline constexpr std::string_view dkDic = "dic";
inline constexpr std::string_view dkOrder = "order";
inline constexpr std::string_view dkStatus = "status";
// The refusal a marketplace's event makes (an order cancelled, an auto order
// withdrawn), known by the event ("заказ 51", "АвтоДозаказ 7"): its packet's
// rename into IN is the document's handoff, so the event is refused once.
inline constexpr std::string_view dkEventRefusal = "event_refusal";
// A row of a status export whose file could not be written: open while it
// waits to be tried again.
inline constexpr std::string_view dkStatusRow = "status_row";

// The journal's kind of an inbound file by the working folder's extension
// (".PLT", ".SUP", ".NSP", ".DIC"); "file" for another.
std::string_view KindOfWorkFile(std::string_view name);

// The journal record of the file `name` of the working folder `dir` (its
// digest read from the file, unless `known` is its digest taken as it was
// copied there): the record its fetch opened, or a new one.
int64_t JournalSource(TJournal& journal, std::string_view slot, std::string_view supplier, std::string_view kind,
                      const std::string& dir, const std::string& name, std::string_view step = "найден в рабочем каталоге",
                      std::string_view detail = {}, const TFileDigest* known = nullptr);

// Sources a slot fetched, digested on threads of their own while the slot
// converts them: reading a large price list again only for its digest would
// cost a tenth of its conversion. A digest is recorded before its
// document's first handoff and at the latest when the document is done
// with; one a cut-off run never recorded is taken again from the working
// folder. The threads end with the object.
class TSourceDigests {
public:
  // The journal record of a file just fetched into the working folder `dir`:
  // a new one without a digest, which is read meanwhile. A namesake still
  // open must be told apart by its bytes, so then the digest is read first.
  int64_t Fetched(TJournal& journal, std::string_view slot, std::string_view supplier, std::string_view kind,
                  const std::string& dir, const std::string& name, std::string_view from);
  // The record of a file of the working folder about to be converted: the
  // one its fetch opened, taken by name and size without reading the file
  // again (nothing but a later fetch, which records itself, replaces a file
  // there); a file without one gets a new record.
  int64_t WorkFile(TJournal& journal, std::string_view slot, std::string_view supplier, std::string_view kind,
                   const std::string& dir, const std::string& name);
  // The rename into IN of an earlier document of the same slot, supplier,
  // kind, name and bytes. The digest is waited for only when a namesake of
  // the same size was handed over.
  std::optional<THandoffRecord> EarlierInbox(TJournal& journal, int64_t doc);
  // Records the digest of `doc` once it is read (of every document with
  // `doc` 0). A source that cannot be read keeps its record without one,
  // said in the log: its conversion reads it too and says why.
  void Settle(TJournal& journal, int64_t doc = 0);

private:
  void Start(int64_t doc, const std::string& file);
  std::map<int64_t, std::unique_ptr<TFileDigestTask>> FTasks;
};

// Decides every packet of the slot whose rename into IN has no outcome: its
// temporary file still there means the rename did not happen (the file goes);
// otherwise it did, whether or not the back office has taken it since.
void ResolveInboxHandoffs(TJournal& journal, std::string_view slot);

}  // namespace zv
