#include "exchange/exchange_base.h"

#include <pugixml.hpp>

#include "common/cmdline.h"
#include "common/db/connect.h"
#include "common/db/query.h"
#include "common/errors.h"
#include "common/formats.h"
#include "common/logger.h"
#include "common/passcrypt.h"
#include "common/text.h"
#include "exchange/packet.h"
#include "exchange/packet_out.h"
#include "exchange/workdir.h"
#include "transport/ftp.h"

namespace zv {

std::string DecodeSlotPass(const TeSysParams& p) {
  try {
    return DecodePass(p.FtpPassword);
  } catch (const std::exception& e) {
    const std::string place =
        p.MBoxId > 0 ? "поле FTP_PASS записи EXS_MAILBOX с MBOX_ID = " + IntToStr(p.MBoxId)
                     : "поле 4 параметра \"Источник\" секции [" + p.Name + "_Параметры] файла настроек программы";
    throw Exception("Не удалось расшифровать пароль FTP слота " + p.Name + " (" + place + ") ключом [" +
                    std::string(cPassKeySection) + "] " + std::string(cPassKeyIdent) + " файла \"" +
                    std::string(cPassKeyFile) + "\" : " + e.what());
  }
}

TdmExchangeBase::TdmExchangeBase() : FDebug(FindCmdLineSwitch("debug")) {}

TdmExchangeBase::~TdmExchangeBase() = default;

std::string TdmExchangeBase::DoConvert(const Factory& create, TeSysParams& params) {
  std::string result;
  std::unique_ptr<TdmExchangeBase> adapter = create();
  bool copied = false;
  try {
    TdmExchangeBase& a = *adapter;
    a.FParams = params;
    copied = true;
    if (a.FParams.SourceType == stFTP) {
      a.FParams.FtpPassword = DecodeSlotPass(a.FParams);
      TFtpWinInet& ftp = *a.FParams.ftp;
      // A host without a port means port 21, not the port of the slot before.
      ftp.SetPort(0);
      ftp.SetHost(a.FParams.FtpHost);
      ftp.SetUser(a.FParams.FtpUser);
      ftp.SetPass(a.FParams.FtpPassword);
    }
    a.doPrepare();
    if (a.FParams.doSupply || a.FParams.doPrice || a.FParams.doDic || a.FParams.doOtkaz) {
      // The record of the run keeps the reason itself, not only where to look.
      if (!a.LoadData())
        throw Exception("Ошибка загрузки данных. См. Лог" +
                        (a.FLoadFailure.empty() ? std::string() : " : " + a.FLoadFailure));
      a.ConvertInputData();
    }
    if (a.FParams.doOrder || a.FParams.doStatus) {
      if (a.PreparaOutData() && a.FParams.SourceType != stAPI) a.UploadData();
      if (!a.FOutFailure.empty()) throw Exception(a.FOutFailure);
    }
    // The stored (encoded) password stays in the slot record.
    std::string stored = params.FtpPassword;
    params = a.FParams;
    if (params.SourceType == stFTP) params.FtpPassword = stored;
  } catch (const std::exception& e) {
    // A failure is never reported as success, even without a message.
    result = e.what();
    if (result.empty()) result = ExceptionClassName(e);
  } catch (...) {
    // Whatever an adapter or a library throws ends the slot, not the run.
    result = "Неизвестная ошибка";
  }
  // A failed slot keeps its old record, all but a token the peer has already
  // issued in its place: the old one may no longer be valid.
  if (!result.empty() && copied && !adapter->FParams.Token.empty()) params.Token = adapter->FParams.Token;
  // An adapter whose slot talked FTP leaves no open connection behind.
  if (params.ftp) params.ftp->Disconnect();
  return result;
}

void TdmExchangeBase::PrepareDoc() { zv::PrepareDoc(*FParams.Doc); }

TPacketOut& TdmExchangeBase::PacketOut() {
  if (FParams.Packet != nullptr) return *FParams.Packet;
  if (FParams.Doc == nullptr) throw Exception("Не задан XML-документ пакета");
  if (!FTree || &FTree->Doc() != FParams.Doc) FTree = std::make_unique<TPacketTree>(*FParams.Doc);
  return *FTree;
}

int TdmExchangeBase::ValidateSupplier(const std::string& SupplierSID) const {
  const TStringList& s = *FParams.Suppliers;
  for (int i = 0; i < s.Count(); ++i)
    if (s.ValueFromIndex(i) == SupplierSID) return i;
  return -1;
}

std::string TdmExchangeBase::GetOutDir(const std::string& SupplierSID) const {
  int i = ValidateSupplier(SupplierSID);
  std::string name = i >= 0 ? FParams.Suppliers->Name(i) : std::string();
  if (name.empty()) throw Exception("Не найден каталог для поставщика " + SupplierSID);
  return name;
}

int TdmExchangeBase::RequiredDepID(const std::string& ExtDepId) const {
  const int dep = FindDepID(ExtDepId);
  if (dep == -1) throw Exception("Не указан код отдела ТВ для внешнего кода : " + ExtDepId);
  return dep;
}

int TdmExchangeBase::FindDepID(const std::string& ExtDepId) const {
  const TStringList& d = *FParams.Deps;
  for (int i = 0; i < d.Count(); ++i) {
    if (d.ValueFromIndex(i) != ExtDepId) continue;
    std::optional<int64_t> n = TryStrToInt(d.Name(i));
    return (n && *n >= INT32_MIN && *n <= INT32_MAX) ? static_cast<int>(*n) : -1;
  }
  return -1;
}

int16_t TdmExchangeBase::GetCodeType(const std::string& Exs_id) {
  TIBCQueryEx qr(&dmConnect->Connect, &dmConnect->trRead, "qrGetCodeType",
                 "select P.CODETYPE from PARTNERS P where P.EXS_ID = :EXS_ID");
  TQueryCloser closer(qr);
  qr.ParamByName("EXS_ID").SetString(Exs_id);
  qr.Open();
  int16_t codeType = 0;
  if (!qr.Eof() && !qr.FieldByName("CODETYPE").IsNull())
    codeType = static_cast<int16_t>(qr.FieldByName("CODETYPE").AsInteger());
  if (codeType == cNoCodeType) throw Exception("Не определен внешний справочник для поставщика : " + Exs_id);
  return codeType;
}

bool TdmExchangeBase::TryFtp() {
  try {
    TFtpWinInet& ftp = *FParams.ftp;
    ftp.SetFtpDir(FParams.FtpDir);
    ftp.UpdateFileList("", "*.*");
    ftp.Disconnect();
    return true;
  } catch (const std::exception&) {
    FParams.ftp->Disconnect();
    return false;
  }
}

}  // namespace zv
