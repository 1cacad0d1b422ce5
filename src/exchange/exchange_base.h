#pragma once
// Base class of every supplier adapter and the conversion pipeline of one slot.
// An adapter lives for one run of its slot; it works on its copy of the slot
// record (`FParams`), which shares the lists, the document and the FTP client
// with the slot.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "exchange/handoff.h"
#include "exchange/sysparams.h"

namespace zv {

class TIBCQueryEx;
class TPacketOut;
class TPacketTree;

// The slot's stored FTP password in plain text. A value that cannot be
// decoded raises a message that says where the password is stored and which
// key decodes it, never either value.
std::string DecodeSlotPass(const TeSysParams& p);

// Kind of an inbound file, passed to RenameFile.
enum TFType { ftPrice = 0, ftOrder = 1, ftSupply = 2, ftOtkaz = 3, ftDic = 4 };

class TdmExchangeBase {
public:
  TdmExchangeBase();
  virtual ~TdmExchangeBase();
  TdmExchangeBase(const TdmExchangeBase&) = delete;
  TdmExchangeBase& operator=(const TdmExchangeBase&) = delete;

  using Factory = std::function<std::unique_ptr<TdmExchangeBase>()>;
  // Runs the whole pipeline of one slot with a new adapter made by `create`;
  // returns an empty text on success or the message that stopped the slot.
  // `params` is updated only on success; after a failure it takes only a
  // new, non-empty token the adapter obtained.
  static std::string DoConvert(const Factory& create, TeSysParams& params);
  template <class TAdapter>
  static std::string DoConvert(TeSysParams& params) {
    return DoConvert([] { return std::unique_ptr<TdmExchangeBase>(new TAdapter()); }, params);
  }

  // --- Steps an adapter may override ------------------------------------------
  // The per-file conversions (ConvertPrice, ConvertSupply, ConvertOtkaz,
  // LoadDic) return false after logging their reason, or raise: either way
  // the file goes to ERR and the next one goes on. Only a failure of the slot
  // itself (ESlotFailure, the database gone) ends the slot; see slot_failure.h.
  virtual bool LoadData();
  virtual void UploadData();
  virtual std::string getOtkazMask() { return ""; }
  virtual std::string getPriceMask() { return ""; }
  virtual std::string getSupplyMask() { return ""; }
  virtual std::string getDicMask() { return ""; }
  virtual std::string RenameFile(const std::string& fName, TFType fType) { (void)fType; return fName; }
  virtual bool SaveOrder(const std::string& fName) { (void)fName; return false; }
  // Called once an order packet that SaveOrder passed is in the trash folder.
  virtual void OrderFiledAway(const std::string& fName) { (void)fName; }
  // True for an adapter that counts the orders its supplier took itself
  // (taking an order and filing its packet away can fall in different runs).
  virtual bool CountsSentOrders() const { return false; }
  virtual bool ConvertPrice(const std::string& fName, const std::string& SupplySID) { (void)fName; (void)SupplySID; return false; }
  virtual void ConvertPlList() {}
  virtual bool ConvertOtkaz(const std::string& fName, const std::string& SupplySID) { (void)fName; (void)SupplySID; return false; }
  virtual void ConvertOtkazList(bool mdAuto) { (void)mdAuto; }
  virtual bool ConvertSupply(const std::string& fName, const std::string& SupplySID) { (void)fName; (void)SupplySID; return false; }
  virtual bool LoadDic(const std::string& fName, const std::string& SupplySID) { (void)fName; (void)SupplySID; return false; }
  virtual bool PrepareDocStatus(const std::string& SupplDir) { (void)SupplDir; return false; }
  // Whether this run's upload also sends status files lying in the
  // supplier's working folder itself (the shared upload sends sub-folders only).
  virtual bool SendsStatusesWithoutFolder() { return false; }
  virtual void doPrepare() {}

  // --- Pipeline steps -------------------------------------------------------------
  void ConvertInputData();
  // True when there is something to send. A supplier whose statuses cannot
  // be prepared is left out; the pipeline fails the slot once the others
  // are sent.
  bool PreparaOutData();
  void ConvertOrder();
  // Empties the shared document for a new packet.
  void PrepareDoc();
  // Where a price list or supply is written: the pipeline's streamed packet,
  // or else the shared document (an adapter converting on its own).
  TPacketOut& PacketOut();

  // --- Lookups ------------------------------------------------------------------------
  // Index of the first supplier whose identifier is SupplierSID (exact), or -1.
  int ValidateSupplier(const std::string& SupplierSID) const;
  // The supplier's folder at the source; raises when there is none.
  std::string GetOutDir(const std::string& SupplierSID) const;
  // Department number for the supplier's department code, or -1.
  int FindDepID(const std::string& ExtDepId) const;
  // The same for a document that cannot go without its department: raises
  // "Не указан код отдела ТВ для внешнего кода : <code>" when there is none.
  int RequiredDepID(const std::string& ExtDepId) const;
  // Dictionary kind of a partner (0 when unknown); raises for cNoCodeType.
  int16_t GetCodeType(const std::string& Exs_id);
  // Whether the slot's FTP folder can be listed.
  bool TryFtp();

  // The adapter's copy of the slot record (tests and the pipeline).
  TeSysParams& Params() { return FParams; }
  bool Debug() const { return FDebug; }

protected:
  TeSysParams FParams;
  bool FDebug = false;

private:
  std::unique_ptr<TPacketTree> FTree;
  // Why the outbound step could not prepare everything; the slot fails with
  // it once the rest has been sent.
  std::string FOutFailure;
  // Why the loading failed (LoadData false), for the run's record.
  std::string FLoadFailure;
  // Fetched sources being digested while the slot converts them.
  TSourceDigests FSourceDigests;
};

}  // namespace zv
