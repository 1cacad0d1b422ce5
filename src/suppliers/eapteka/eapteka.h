#pragma once
// eApteka: the marketplace's invoices with the marking codes of their packs
// (a DBF invoice "nakl*.dbf" and its marking table "kiz*.dbf") from a plain
// FTP server or, when that fails, from its FTP server with explicit TLS; its
// product dictionary ("price.dbf") loaded into the back office's external
// products; and the status of its orders exported as CSV files.
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange_base.h"

namespace zv {

class TFtpWinInet;

// The internet system under which the back office records the marketplace's orders.
inline constexpr std::string_view cEAptekaInetSystem = "еАптека самовывоз";

class TdmeApteka : public TdmExchangeBase {
public:
  TdmeApteka();
  ~TdmeApteka() override;

  void doPrepare() override;
  // The masks of the invoices and their marking files; raises when
  // ВнешнийКодВМаске=ДА finds no department code to put in them.
  static std::string SupplyMask(const TeSysParams& p);
  std::string getSupplyMask() override;
  std::string getDicMask() override { return "price.dbf"; }
  std::string RenameFile(const std::string& fName, TFType fType) override;
  bool LoadData() override;
  void UploadData() override;
  bool ConvertSupply(const std::string& fName, const std::string& SupplySID) override;
  bool LoadDic(const std::string& fName, const std::string& SupplySID) override;
  bool PrepareDocStatus(const std::string& SupplDir) override;
  bool SendsStatusesWithoutFolder() override;

  // The adapter's own connection with TLS.
  TFtpWinInet& FtpTls() { return *idFTPS; }

private:
  // The TLS path of loading and upload.
  bool LoadDataTls();
  void UploadDataTls();
  // The protocol trace of debug mode: the log's name with ".ftplog".
  void StartTrace();
  // Connects (when not yet connected) and changes to the invoice folder.
  void OpenInvoiceFolder();
  // Working folder of the TLS path's invoices: that of the slot's supplier.
  std::string TlsLocalDir() const;

  // Removes marking files whose invoice has left the working folder (their
  // copy is in Trash or ERR); with `final` names those still waiting.
  void TidyMarkingFiles(bool final);

  std::unique_ptr<TFtpWinInet> idFTPS;
  std::vector<std::string> FMarkingDone;  // marking files copied away with their invoice
  std::vector<std::string> FSupplyDirs;   // folders whose invoices were converted
};

}  // namespace zv
